#include "app/saved_files_dlg.h"

#include "app/dialogs.h"
#include "app/dlu.h"
#include "app/hyperlink_label.h"
#include "app/strings.h"
#include "app/ui_services.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QUrl>
#include <QVBoxLayout>

CSavedFilesDlg::CSavedFilesDlg(const Content& content, IUrlOpener& urls, IPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_urls(urls), m_prompter(prompter),
      m_location(content.location)
{
    setWindowTitle(Txt::kSavedFilesTitle);
    auto* layout = new QVBoxLayout(this);
    const int margin = Dlu::X(7);
    layout->setContentsMargins(margin, margin, margin, margin);

    auto wrapped = [this](const QString& text) {
        QLabel* label = NewPlainLabel(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), this);
        label->setWordWrap(true);
        return label;
    };
    if (content.output == Output::Pst) {
        m_storesText = wrapped(Txt::kSavedPstText);
        layout->addWidget(m_storesText);
        // Paths from the disk: plain list items, never rich text.
        m_list = new QListWidget(this);
        m_list->addItems(content.stores);
        m_list->setMinimumHeight(Dlu::Y(60));
        layout->addWidget(m_list, 1);
        layout->addSpacing(Dlu::Y(4));
    }
    // Files written for Outlook (PST, MSG) are opened there; EML files and the
    // mail store are read by any mail program.
    const bool forOutlook = content.output == Output::Pst || content.output == Output::Msg;
    m_locationText = wrapped(forOutlook ? Txt::kSavedOutlookText : Txt::kSavedFilesText);
    layout->addWidget(m_locationText);
    m_link = new HyperLinkLabel(QString(), this);
    m_link->setToolTip(m_location);
    connect(m_link, &HyperLinkLabel::clicked, this, &CSavedFilesDlg::OnLocationClicked);
    layout->addWidget(m_link, 0, Qt::AlignLeft);
    layout->addSpacing(Dlu::Y(4));
    m_counts = NewPlainLabel(content.counts, this);
    layout->addWidget(m_counts);
    layout->addSpacing(Dlu::Y(4));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);

    // Without a list the dialog is as tall as its texts need.
    const int width = Dlu::X(300);
    resize(width, m_list ? Dlu::Y(190) : std::max(heightForWidth(width), sizeHint().height()));
    ShowLocation();
}

void CSavedFilesDlg::OnLocationClicked()
{
    OpenLinkOrSay(m_urls, m_prompter, QUrl::fromLocalFile(m_location));
}

void CSavedFilesDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    ShowLocation();
}

void CSavedFilesDlg::ShowLocation()
{
    // A long path is shortened in its middle to fit; the tooltip has it whole.
    const QMargins margins = layout()->contentsMargins();
    const int width = std::max(this->width() - margins.left() - margins.right(), Dlu::X(100));
    m_link->setText(m_link->fontMetrics().elidedText(m_location, Qt::ElideMiddle, width));
}
