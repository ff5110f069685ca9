#pragma once
// The 21-pixel bar over a pane: light-blue face and border, black bold text
// centred, an optional icon before it. The text is painted as plain text.
#include <QIcon>
#include <QWidget>

class CaptionBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 21;
    explicit CaptionBar(const QString& text = QString(), QWidget* parent = nullptr);
    void SetText(const QString& text);
    QString Text() const { return m_text; }
    void SetIcon(const QIcon& icon);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QIcon m_icon;
};
