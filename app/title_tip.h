#pragma once
// A tool-tip-like pop-up that the program places itself: the full text of a
// contact card near the card. It takes no input (clicks and moves reach the
// widget below) and hides when the pointer leaves the hover rectangle, on a
// click or key, or when the application loses focus. Its text is painted as
// plain text, never through Qt's tool tips.
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QWidget>

struct TipGeometry {
    QString text;  // the text as shown (blank before and after, ';' as a line break)
    QRect rect;    // in the parent's coordinates
    bool show = false;
    bool hasBreaks = false;
};

// Where and whether the tip shows for a rectangle of its parent.
TipGeometry ComputeTipGeometry(const QRect& titleRect, const QString& text, int xOffset, const QFontMetrics& fm);

class CTitleTip : public QWidget {
    Q_OBJECT
public:
    explicit CTitleTip(QWidget* parent);
    ~CTitleTip() override;

    // titleRect and hoverRect are in the parent's coordinates; an invalid
    // colour means the default one.
    void Show(const QRect& titleRect, const QString& text, int xOffset = 0, const QRect* hoverRect = nullptr,
              const QFont* font = nullptr, const QColor& textColor = QColor(), const QColor& backColor = QColor());
    void Hide();
    QString ShownText() const { return m_text; }
    // The rectangle outside which a pointer move hides the tip (parent coordinates).
    QRect HoverRect() const { return m_hover; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_parent;
    QString m_text;
    QRect m_hover;
    QColor m_textColor;
    QColor m_backColor;
};

// File icons by name, without touching the file: the desktop theme's icon for
// the extension's MIME type, else the generic file icon. One entry per
// extension.
class CSysImageList {
public:
    static QIcon IconFor(const QString& fileName, bool small = true);
    static int CacheSize();
};
