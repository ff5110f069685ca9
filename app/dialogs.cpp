/*
 * Builds the program's fixed-layout dialogs and the helpers they share. Each dialog places its
 * children with absolute geometry converted from dialog units through Dlu, shows its texts in
 * plain-text labels, and several paint a light-blue window background. CProgressDlg is modeless,
 * is fed through its setters and confirms before it emits cancelRequested; CAboutDlg opens links
 * through the IUrlOpener it was given; CZephrinAdvanceSettingDlg writes its five boxes to the
 * profile on OK.
 */
#include "app/dialogs.h"

#include "app/artwork.h"
#include "app/banner_toolbar.h"
#include "app/dlu.h"
#include "app/hyperlink_label.h"
#include "app/strings.h"
#include "app/ui_services.h"
#include "platform/profile.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMovie>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

void UseLightBlueBackground(QWidget* widget)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, FromColorRef(Colors::kLightBlue));
    widget->setPalette(pal);
    // Without auto-fill a widget that is not a window does not paint its Window colour, so the
    // palette alone would show nothing.
    widget->setAutoFillBackground(true);
}

QLabel* NewPlainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps a text that looks like HTML from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

bool SwallowEnterAndEscape(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // The key is marked handled; the return value tells the caller to stop there.
        event->accept();
        return true;
    default:
        return false;
    }
}

QLabel* NewBoldLabel(const QString& text, QWidget* parent)
{
    QLabel* label = NewPlainLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

namespace {

QPushButton* NewButton(const QString& text, QWidget* parent, const QRect& geometry)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(geometry);
    return button;
}

// The message texts carry CR LF line breaks; Qt wants LF.
QString Lines(const QString& text)
{
    QString out = text;
    // "a\r\nb" becomes "a\nb"; a lone "\r" is left as it is.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out;
}
}  // namespace

// -------------------------------------------------------------- CProgressDlg

CProgressDlg::CProgressDlg(IPrompter& prompter, QWidget* ownerFrame)
    : QDialog(ownerFrame, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_prompter(prompter)
{
    setWindowTitle(Txt::kProgressCaption);
    setModal(false);
    setFixedSize(Dlu::Size(266, 182));
    UseLightBlueBackground(this);

    auto* banner = new QLabel(this);
    banner->setGeometry(Dlu::Rect(0, 0, 267, 25));
    // The pixmap is rendered at the label's size, so the geometry has to be set first.
    banner->setPixmap(Art::Pixmap(QStringLiteral("progress-banner"), banner->size()));

    auto* animation = new QLabel(this);
    animation->setGeometry(Dlu::Rect(0, 25, 266, 40));
    animation->setAlignment(Qt::AlignCenter);
    // The movie is parented to its label and goes when the label does.
    QMovie* movie = Art::NewBusyMovie(animation);
    animation->setMovie(movie);
    movie->start();

    // "Static" shows until the first setter or ResetLines replaces it.
    const QString initial = QStringLiteral("Static");
    m_saving = NewPlainLabel(initial, this);
    m_saving->setGeometry(Dlu::Rect(7, 78, 252, 12));
    m_status = NewPlainLabel(initial, this);
    m_status->setGeometry(Dlu::Rect(7, 100, 252, 16));
    m_item = NewPlainLabel(initial, this);
    m_item->setGeometry(Dlu::Rect(7, 119, 252, 14));
    for (QLabel* line : {m_saving, m_status, m_item})
        line->setTextInteractionFlags(Qt::NoTextInteraction);

    m_bar = new QProgressBar(this);
    m_bar->setGeometry(Dlu::Rect(7, 141, 252, 10));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);

    m_cancel = NewButton(QStringLiteral("Cancel"), this, Dlu::Rect(107, 160, 50, 14));
    // So the Cancel button does not become the default button that Enter presses.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &CProgressDlg::reject);

    // Hides the dialog within a second of the frame clearing keep-visible, even
    // if nobody hides it explicitly.
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &CProgressDlg::OnTimer);
    m_timer->start();
}

void CProgressDlg::OnTimer()
{
    // Only m_keepVisible decides: when it is cleared, the next tick, at most a second later, hides
    // a visible dialog.
    if (!m_keepVisible && isVisible())
        hide();
}

void CProgressDlg::ResetLines()
{
    m_saving->clear();
    m_status->clear();
    m_item->clear();
    m_bar->setValue(0);
}

void CProgressDlg::SetStatusText(const QString& text)
{
    m_status->setText(text);
}

void CProgressDlg::SetSavingText(const QString& text)
{
    m_saving->setText(text);
}

void CProgressDlg::SetItemText(const QString& text)
{
    m_item->setText(text);
}

void CProgressDlg::SetProgressPos(int percent)
{
    // Out-of-range values are clamped: 130 shows as 100, -5 as 0.
    m_bar->setValue(std::clamp(percent, 0, 100));
}

void CProgressDlg::reject()
{
    // QDialog::reject is never called, so the dialog stays open either way; a Yes answer only
    // emits cancelRequested, and what stops is up to whatever is connected to it.
    if (m_prompter.AskYesNo(Txt::kConfirmStop))
        emit cancelRequested();
}

void CProgressDlg::closeEvent(QCloseEvent* event)
{
    // The window's close button goes through the same question instead of closing the dialog.
    event->ignore();
    reject();
}

// ----------------------------------------------------------- CInformationDlg

CInformationDlg::CInformationDlg(QWidget* parent, const QString& unread) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Information"));
    // The line of what could not be read goes below the others, the OK
    // button below it.
    const int extra = unread.isEmpty() ? 0 : 32;
    setFixedSize(Dlu::Size(276, 159 + extra));
    UseLightBlueBackground(this);

    auto* icon = new QLabel(this);
    // The icon's side is in pixels from the style, while its position is in dialog units.
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setGeometry(Dlu::X(7), Dlu::Y(20), side, side);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(side, side));

    struct Line {
        QString text;
        QRect rect;
    };
    const Line lines[] = {
        {QStringLiteral("Quick scan process completed. Please check the data in left pane. "),
         Dlu::Rect(34, 20, 221, 22)},
        {QStringLiteral("If complete data is not in the list than enable the Advance Scan Mode and rescan the file."),
         Dlu::Rect(7, 53, 262, 19)},
        {QStringLiteral("Take following steps to enable Advance Scan Mode :-\r\n\r\nGo to Tools > Advance Settings> "
                        "Select \"Enable Advance Scan\" and run the repair process again."),
         Dlu::Rect(7, 76, 262, 37)},
        {QStringLiteral("In order to recover deleted emails, it is necessary to enable Advance Scan Mode."),
         Dlu::Rect(7, 114, 262, 19)},
    };
    QLabel* last = nullptr;
    for (const Line& line : lines) {
        // After the loop last is the fourth line, the one about deleted emails, which is turned
        // red below.
        last = NewBoldLabel(Lines(line.text), this);
        last->setWordWrap(true);
        last->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        last->setGeometry(line.rect);
    }
    // The red palette is taken from that line and reused for the unread line, so both get the same
    // red text.
    QPalette red = last->palette();
    red.setColor(QPalette::WindowText, FromColorRef(Colors::kRed));
    last->setPalette(red);
    if (!unread.isEmpty()) {
        QLabel* line = NewBoldLabel(unread, this);
        line->setObjectName(QStringLiteral("unread"));
        line->setWordWrap(true);
        line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line->setGeometry(Dlu::Rect(7, 136, 262, 30));
        line->setPalette(red);
    }

    auto* ok = NewButton(QStringLiteral("OK"), this, Dlu::Rect(113, 139 + extra, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// ----------------------------------------------------------- CAdvanceScanDlg

CAdvanceScanDlg::CAdvanceScanDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Advance Settings"));
    setFixedSize(Dlu::Size(244, 63));
    // Never pre-set: the choice applies to one scan only.
    m_box = new QCheckBox(QStringLiteral("Enable Advance Scan"), this);
    m_box->setGeometry(Dlu::Rect(16, 20, 120, 10));
    auto* ok = NewButton(QStringLiteral("OK"), this, Dlu::Rect(130, 42, 50, 14));
    ok->setDefault(true);
    auto* cancel = NewButton(QStringLiteral("Cancel"), this, Dlu::Rect(187, 42, 50, 14));
    connect(ok, &QPushButton::clicked, this, &CAdvanceScanDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CAdvanceScanDlg::accept()
{
    // Only OK writes m_result, as 1 when the box is ticked and 0 when not.
    m_result = m_box->isChecked() ? 1 : 0;
    QDialog::accept();
}

// ---------------------------------------------------------------- CSplashDlg

CSplashDlg::CSplashDlg(QWidget* parent) : QLabel(parent)
{
    setGeometry(QRect(QPoint(0, 0), Dlu::Size(186, 90)));
    setPixmap(Art::Pixmap(QStringLiteral("logo"), size()));
}

// ----------------------------------------------------------------- CAboutDlg

CAboutDlg::CAboutDlg(IUrlOpener& urls, IPrompter& prompter, QWidget* parent)
    : QDialog(parent), m_urls(urls), m_prompter(prompter)
{
    setWindowTitle(Txt::kAboutTitle);
    setFixedSize(Dlu::Size(334, 191));
    UseLightBlueBackground(this);

    auto* banner = new BannerWidget(this);
    // The banner spans the dialog's full width, in pixels, while its height comes from dialog
    // units.
    banner->setGeometry(0, 0, width(), Dlu::Y(44));

    auto* logo = new QLabel(this);
    const QSize logoSize(64, 64);
    // Centred: the dialog's width minus the 64-pixel logo, halved, gives its left edge.
    logo->setGeometry(QRect(QPoint((width() - logoSize.width()) / 2, Dlu::Y(48)), logoSize));
    logo->setPixmap(Art::Pixmap(QStringLiteral("app"), logoSize));

    QLabel* text = NewPlainLabel(Txt::kAppTitle + QLatin1Char('\n') + Txt::kVersionLine + QLatin1Char('\n') +
                                     QStringLiteral("Copyright (C) %1").arg(Txt::kMakerName),
                                 this);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text->setGeometry(Dlu::Rect(28, 88, 280, 38));

    // Each link is a centred label 210 units wide, with its click connected to the given member
    // slot.
    auto addLink = [this](const QString& label, int y, void (CAboutDlg::*slot)()) {
        auto* link = new HyperLinkLabel(label, this);
        link->setAlignment(Qt::AlignCenter);
        link->setGeometry(Dlu::Rect(62, y, 210, 10));
        connect(link, &HyperLinkLabel::clicked, this, slot);
        return link;
    };
    addLink(Txt::kMakerWebUrl, 128, &CAboutDlg::OnWebLink);
    addLink(Txt::kMakerOrderMail, 139, &CAboutDlg::OnOrderMailLink);
    addLink(Txt::kMakerHelpMail, 150, &CAboutDlg::OnHelpMailLink);

    auto* ok = NewButton(QStringLiteral("OK"), this, Dlu::Rect(142, 168, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void CAboutDlg::OnWebLink()
{
    OpenLinkOrSay(m_urls, m_prompter, QUrl(Txt::kMakerWebUrl));
}

void CAboutDlg::OnOrderMailLink()
{
    // The mail addresses are opened as mailto: links; when opening fails, OpenLinkOrSay tells the
    // user through the prompter.
    OpenLinkOrSay(m_urls, m_prompter, QUrl(QStringLiteral("mailto:") + Txt::kMakerOrderMail));
}

void CAboutDlg::OnHelpMailLink()
{
    OpenLinkOrSay(m_urls, m_prompter, QUrl(QStringLiteral("mailto:") + Txt::kMakerHelpMail));
}

// ------------------------------------------------- CZephrinAdvanceSettingDlg

CZephrinAdvanceSettingDlg::CZephrinAdvanceSettingDlg(AppProfile& profile, QWidget* parent)
    : QDialog(parent), m_profile(profile)
{
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(Dlu::Size(316, 158));

    auto* group = new QGroupBox(QStringLiteral("Advance Scan  mode setting"), this);
    group->setGeometry(Dlu::Rect(7, 82, 302, 40));

    struct Box {
        int id;
        const char* text;
        QRect rect;
        bool inGroup;
    };
    const Box boxes[] = {
        {1052, "Ask for EDB database version", Dlu::Rect(7, 16, 290, 10), false},
        {1085, "Show all type of items in folder", Dlu::Rect(7, 32, 290, 10), false},
        {1084, "Show all messages in folder without checking the content existence", Dlu::Rect(9, 16, 285, 10), true},
        {1086, "Consider all Pages of database as badly corrupted", Dlu::Rect(7, 48, 290, 10), false},
        {1087, "Get \"From\" field from message table", Dlu::Rect(7, 64, 290, 10), false},
    };
    // m_boxes follows the order of boxes[], which the loop reads for as many entries as kBoxIds
    // has.
    for (size_t i = 0; i < kBoxIds.size(); ++i) {
        const Box& b = boxes[i];
        // A box parented to the group box takes its rectangle relative to the group, which is why
        // 1084 sits at (9, 16).
        auto* box = new QCheckBox(QString::fromUtf8(b.text), b.inGroup ? static_cast<QWidget*>(group) : this);
        box->setGeometry(b.rect);
        m_boxes[i] = box;
    }
    auto* ok = NewButton(QStringLiteral("OK"), this, Dlu::Rect(199, 137, 50, 14));
    ok->setDefault(true);
    auto* cancel = NewButton(QStringLiteral("Cancel"), this, Dlu::Rect(259, 137, 50, 14));
    connect(ok, &QPushButton::clicked, this, &CZephrinAdvanceSettingDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CZephrinAdvanceSettingDlg::SetStates(const std::array<bool, 5>& states)
{
    // states is read in the same member order as m_boxes.
    for (size_t i = 0; i < m_boxes.size(); ++i)
        m_boxes[i]->setChecked(states[i]);
}

QCheckBox* CZephrinAdvanceSettingDlg::Box(int controlId) const
{
    // A linear search over the ids; an id not in kBoxIds gives nullptr.
    for (size_t i = 0; i < kBoxIds.size(); ++i) {
        if (kBoxIds[i] == controlId)
            return m_boxes[i];
    }
    return nullptr;
}

void CZephrinAdvanceSettingDlg::accept()
{
    // The member order (1052, 1085, 1084, 1086, 1087) is the profile order:
    // box 1084 is stored third although it is drawn last.
    for (size_t i = 0; i < m_boxes.size(); ++i) {
        // The profile index counts from one: the first member writes under k = 1 and the fifth
        // under k = 5, each value 0 or 1.
        const int k = int(i) + 1;
        m_profile.WriteInt(ProfileNames::SettingsSection(k), ProfileNames::SettingsKey(k),
                           m_boxes[i]->isChecked() ? 1 : 0);
    }
    // The profile is written before the dialog closes; Cancel writes nothing.
    QDialog::accept();
}
