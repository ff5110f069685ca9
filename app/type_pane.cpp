#include "app/type_pane.h"

#include "app/artwork.h"
#include "app/dialogs.h"
#include "app/strings.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QToolButton>

namespace {
// The button row must fit the 215-pixel column whatever the font, so it keeps
// the original's pixel sizes rather than scaling with dialog units.
constexpr int kButtonWidth = 36;
constexpr int kButtonHeight = 34;
constexpr int kToggleLeft = 181;
constexpr int kToggleWidth = 28;
}  // namespace

CFolderTypeDlg::CFolderTypeDlg(QWidget* parent) : QWidget(parent)
{
    UseLightBlueBackground(this);
    struct Button {
        const char* text;
        int image;  // folder image of the kind
    };
    const Button buttons[5] = {{"Calendar", 1}, {"Contacts", 11}, {"Task", 8}, {"Journal", 4}, {"Notes", 5}};
    for (int i = 0; i < 5; ++i) {
        auto* b = new QToolButton(this);
        b->setText(QString::fromLatin1(buttons[i].text));
        b->setToolTip(b->text());
        b->setIcon(Art::FolderImage(buttons[i].image));
        b->setIconSize(QSize(16, 16));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setGeometry(kButtonWidth * i, 0, kButtonWidth, kButtonHeight);
        m_types[i] = b;
    }
    m_toggle = new QToolButton(this);
    m_toggle->setText(QStringLiteral("Up"));
    m_toggle->setIcon(Art::Icon(QStringLiteral("arrow-up")));
    m_toggle->setToolTip(m_toggle->text());
    m_toggle->setIconSize(QSize(16, 16));
    m_toggle->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toggle->setGeometry(kToggleLeft, 0, kToggleWidth, kButtonHeight);

    m_list = new QTableWidget(0, 2, this);
    m_list->setHorizontalHeaderLabels({QStringLiteral("Folder Path"), QStringLiteral("Folder Path")});
    m_list->horizontalHeader()->resizeSection(0, 1000);
    m_list->setColumnHidden(1, true);
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setIconSize(QSize(16, 16));
    m_list->hide();

    QString text = Txt::kNoItemToDisplay;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_empty = NewPlainLabel(text, this);
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
}

void CFolderTypeDlg::ShowEmpty()
{
    m_list->hide();
    m_empty->show();
}

void CFolderTypeDlg::resizeEvent(QResizeEvent*)
{
    const QRect below(0, kButtonRowHeight, width(), std::max(0, height() - kButtonRowHeight));
    m_list->setGeometry(below);
    m_empty->setGeometry(below);
}

CZephrinOtherItemView::CZephrinOtherItemView(QWidget* parent) : QWidget(parent)
{
    m_dialog = new CFolderTypeDlg(this);
}

void CZephrinOtherItemView::resizeEvent(QResizeEvent*)
{
    m_dialog->setGeometry(rect());
}
