// The title tip's geometry and behaviour, and file icons by name.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "app/title_tip.h"

namespace {

TEST(TitleTip, GeometryFromTheFontOverEveryLine)
{
    const QFont font = QApplication::font();
    const QFontMetrics fm(font);
    const QRect card(100, 50, 260, 175);

    const TipGeometry two = ComputeTipGeometry(card, "First;Second", 100, fm);
    EXPECT_TRUE(two.show);
    EXPECT_EQ(two.text, " First\nSecond ");
    // Both lines fit: the sizing counts the last line too.
    EXPECT_GE(two.rect.height(), 2 * fm.lineSpacing());
    EXPECT_EQ(two.rect.topLeft(), QPoint(120, 70));
    EXPECT_GE(two.rect.width(), fm.horizontalAdvance("Second ") + 100);

    // A short single line that fits in the rectangle less the offset: no tip.
    const TipGeometry shortOne = ComputeTipGeometry(QRect(0, 0, 400, 20), "ok", 10, fm);
    EXPECT_FALSE(shortOne.show);
    // Wider than the rectangle less the offset: shown.
    const TipGeometry wide = ComputeTipGeometry(QRect(0, 0, 40, 20), QString("long text ").repeated(5), 10, fm);
    EXPECT_TRUE(wide.show);
}

TEST(TitleTip, ShowsOncePlainTextAndHidesOnLeavingOrClicking)
{
    QWidget parent;
    parent.resize(500, 400);
    parent.show();
    parent.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&parent));
    CTitleTip tip(&parent);
    const QRect card(10, 10, 260, 175);
    tip.Show(card, "FILE UNDER : <b>Smith</b>;EMAIL : a@b", 100);
    ASSERT_TRUE(tip.isVisible());
    EXPECT_EQ(tip.ShownText(), " FILE UNDER : <b>Smith</b>\nEMAIL : a@b ");
    EXPECT_EQ(tip.pos(), parent.mapToGlobal(QPoint(30, 30)));
    EXPECT_TRUE(tip.testAttribute(Qt::WA_TransparentForMouseEvents));

    // Showing again while visible does nothing; hiding then showing moves it.
    tip.Show(QRect(100, 100, 260, 175), "Other;x", 100);
    EXPECT_EQ(tip.ShownText(), " FILE UNDER : <b>Smith</b>\nEMAIL : a@b ");
    tip.Hide();
    tip.Show(QRect(100, 100, 260, 175), "Other;x", 100);
    EXPECT_EQ(tip.pos(), parent.mapToGlobal(QPoint(120, 120)));

    // A move inside the hover rectangle keeps it, outside hides it.
    QTest::mouseMove(&parent, QPoint(150, 150));
    EXPECT_TRUE(tip.isVisible());
    QMouseEvent move(QEvent::MouseMove, QPointF(450, 350), parent.mapToGlobal(QPointF(450, 350)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&parent, &move);
    EXPECT_FALSE(tip.isVisible());

    // A press hides it and still reaches the widget below.
    struct Counter : QObject {
        int presses = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress)
                ++presses;
            return false;
        }
    } counter;
    parent.installEventFilter(&counter);
    tip.Show(card, "a;b", 100);
    ASSERT_TRUE(tip.isVisible());
    QTest::mouseClick(&parent, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(tip.isVisible());
    EXPECT_EQ(counter.presses, 1);
}

TEST(SysImageList, IconsByExtensionWithOneEntryEach)
{
    const int before = CSysImageList::CacheSize();
    const QIcon pdf = CSysImageList::IconFor("X.PDF");
    EXPECT_FALSE(pdf.isNull());
    CSysImageList::IconFor("y.pdf");
    EXPECT_EQ(CSysImageList::CacheSize(), before + 1);
    EXPECT_FALSE(CSysImageList::IconFor("strange.zzqqxx").isNull());
    EXPECT_FALSE(CSysImageList::IconFor("README").isNull());
}

}  // namespace
