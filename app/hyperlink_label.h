#pragma once
// An underlined, blue, plain-text label with a hand cursor that reports clicks.
#include <QLabel>

class HyperLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit HyperLinkLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};
