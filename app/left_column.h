#pragma once
// The left column: the folder view over the folder-type pane. The folder view
// is always the frame's height less a fixed allowance (160 or 300 pixels); the
// type pane gets the rest. The bar between them cannot be dragged, so the
// column is laid out by hand rather than with a splitter.
#include <QWidget>

class LeftColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 5;
    static constexpr int kSmallAllowance = 160;
    static constexpr int kLargeAllowance = 300;

    LeftColumn(QWidget* upper, QWidget* lower, QWidget* parent = nullptr);
    void SetAllowance(int allowance);
    int Allowance() const { return m_allowance; }
    void Relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_upper;
    QWidget* m_lower;
    int m_allowance = kSmallAllowance;
};
