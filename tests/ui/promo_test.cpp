/*
 * Checks the promo banner from its plain functions up to the live widget: the creative picked for
 * a counter, the font size fitted to a width and the picture's clock come first, then banners that
 * are shown, minimized, resized and closed. The function tests need no widget; the widget tests
 * let the event loop run between steps, because motion and closing take time. The last test
 * changes an environment variable and the shared log, which belong to the whole process.
 */
#include "ui/widgets/promo_art.h"
#include "ui/widgets/promo_banner.h"

#include "support/logged.h"
#include "support/qt_printers.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

TEST(PromoCreative, RotatesThroughTheFourByTheStartCounter)
{
    EXPECT_EQ(promoCreativeForRotation(0), PromoCreative::aurora);
    EXPECT_EQ(promoCreativeForRotation(4), PromoCreative::aurora);
    // The sign is dropped rather than wrapped: 5 % 4 = 1 picks portal. A floored remainder would
    // give 3, the slot of 7 below, which expects another creative.
    EXPECT_EQ(promoCreativeForRotation(-5), PromoCreative::portal);
    EXPECT_EQ(promoCreativeForRotation(7), PromoCreative::streams);
    for (int n = 0; n < 4; ++n)
        EXPECT_EQ(promoCopyLines(promoCreativeForRotation(n)).size(), 3);
    EXPECT_EQ(promoCopyLines(PromoCreative::prism).first(), u"Меньше следов в сети."_s);
}

TEST(PromoCopy, FallsToSmallerSizesUntilTwoLinesHoldIt)
{
    EXPECT_EQ(PromoBanner::fittedFontSize(u"Скорость без границ."_s, 400), 15);
    // A width of 0 cannot hold even one letter, yet it gives the largest size, not the smallest.
    EXPECT_EQ(PromoBanner::fittedFontSize(u"x"_s, 0), 15);
    EXPECT_EQ(PromoBanner::fittedFontSize(u"x"_s, std::numeric_limits<double>::infinity()), 15);
    const QString longLine = u"Приватность без компромиссов, скорость без границ и интернет, который работает на вас"_s;
    EXPECT_EQ(PromoBanner::fittedFontSize(longLine, 150), 11) << "three lines even at 12";
    const int middle = PromoBanner::fittedFontSize(u"Приватность без компромиссов."_s, 150);
    // Only a range is checked, because the exact size depends on the metrics of the installed
    // font.
    EXPECT_GE(middle, 12);
    EXPECT_LE(middle, 15);
}

TEST(PromoArt, LoopsAndSwingsWithTheClock)
{
    EXPECT_DOUBLE_EQ(PromoArtPainter::loop(7.5, 5), 0.5);
    // (1 - 2) / 5 = -0.2, which wraps up to 0.8, so the result stays in the range from 0 to 1.
    EXPECT_DOUBLE_EQ(PromoArtPainter::loop(1, 5, -2), 0.8) << "negative delays wrap";
    EXPECT_DOUBLE_EQ(PromoArtPainter::alternate(0, 10), 0);
    // The second argument is the time of one way, so a full swing there and back takes 20.
    EXPECT_DOUBLE_EQ(PromoArtPainter::alternate(10, 10), 1);
    EXPECT_DOUBLE_EQ(PromoArtPainter::alternate(20, 10), 0);
    EXPECT_NEAR(PromoArtPainter::alternate(5, 10), 0.5, 1e-6);
    EXPECT_NEAR(PromoArtPainter::alternate(15, 10), 0.5, 1e-6) << "on the way back";
}

TEST(PromoBannerWidget, MovesOnlyWhileTheWindowIsInFrontAndRestartsThePictureClock)
{
    QWidget window;
    window.resize(980, 200);
    auto *banner = new PromoBanner(PromoCreative::aurora, false, &window);
    banner->setMotionAllowed(true);
    banner->resize(980, 97);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::qWait(50);
    EXPECT_TRUE(banner->isMoving());
    EXPECT_TRUE(banner->isRotatingCopy());
    QTest::qWait(200);
    EXPECT_GT(banner->pictureTime(), 0.1);

    window.showMinimized();
    QTest::qWait(50);
    EXPECT_FALSE(banner->isMoving());
    EXPECT_FALSE(banner->isRotatingCopy());

    window.showNormal();
    QApplication::setActiveWindow(&window);
    QTest::qWait(50);
    EXPECT_TRUE(banner->isMoving());
    // The time was already past 0.1 before minimizing, so after a 50 ms wait only a restarted
    // clock can be below it.
    EXPECT_LT(banner->pictureTime(), 0.1) << "the clock starts again from 0";

    banner->setClosed(true);
    EXPECT_FALSE(banner->isMoving());
    QTest::qWait(400);
    EXPECT_EQ(banner->height(), 0);
}

TEST(PromoBannerWidget, TheCopyWrapsAfterItsThirdLineAndNarrowCardsGiveThePictureTheirWidth)
{
    PromoBanner banner(PromoCreative::portal, false);
    banner.resize(980, 97);
    banner.show();
    EXPECT_EQ(banner.copyIndex(), 0);
    banner.showNextLine();
    banner.showNextLine();
    EXPECT_EQ(banner.copyIndex(), 2);
    banner.showNextLine();
    EXPECT_EQ(banner.copyIndex(), 0);
    EXPECT_EQ(banner.artRect().width(), PromoBanner::maxArtWidth);

    banner.resize(380, 97);
    EXPECT_LT(banner.artRect().width(), PromoBanner::maxArtWidth);
    EXPECT_EQ(banner.artRect().left(), 12) << "the whole card";
}

// Frames reuse an image of everything but the picture: after a new line, a new width or a
// close, the banner looks exactly like one made in that state.
TEST(PromoBannerWidget, ItsKeptLookFollowsTheCopyTheWidthAndTheClosing)
{
    // Motion is off, so two images can differ only by state and not by the moment they were taken.
    const auto still = [](int width) {
        auto banner = std::make_unique<PromoBanner>(PromoCreative::streams, false);
        banner->setMotionAllowed(false);
        banner->resize(width, banner->height());
        banner->show();
        return banner;
    };
    const auto look = [](QWidget &widget) {
        QApplication::processEvents();
        return widget.grab().toImage();
    };
    const std::unique_ptr<PromoBanner> banner = still(700);
    const QImage first = look(*banner);
    banner->showNextLine();
    EXPECT_NE(look(*banner), first) << "the second line is shown";
    banner->showNextLine();
    banner->showNextLine();
    EXPECT_EQ(look(*banner), first);

    banner->resize(900, banner->height());
    EXPECT_EQ(look(*banner), look(*still(900)));

    const int open = banner->height();
    banner->setClosed(true);
    // The closing must reach height 0 first, so that the reopening starts from a fully closed
    // banner.
    ASSERT_TRUE(QTest::qWaitFor([&banner] { return banner->height() == 0; }));
    banner->setClosed(false);
    // The height is whole before the opening ends; the content's fade-in ends with it.
    const std::unique_ptr<PromoBanner> reference = still(900);
    EXPECT_TRUE(QTest::qWaitFor([&] { return banner->height() == open && look(*banner) == look(*reference); }));
}

TEST(PromoBannerWidget, WithoutASiteHostTheButtonIsNotOfferedAndOpensNothing)
{
    qunsetenv("QUORVEL_SITE_HOST");
    // The log is shared by the process; emptying it makes the single message below belong to this
    // click.
    AppLog::instance().clear();
    PromoBanner banner(PromoCreative::prism, false);
    EXPECT_TRUE(banner.moreButton()->isHidden()) << "a link to nowhere is never shown";
    // click() works on a hidden button too, so this reaches the handler without a host.
    banner.moreButton()->click();
    const QStringList logged = test::loggedMessages(u"promo"_s);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(AppLog::instance().records().last().level, LogLevel::warning);

    qputenv("QUORVEL_SITE_HOST", "example.test");
    EXPECT_FALSE(PromoBanner(PromoCreative::prism, false).moreButton()->isHidden());
    qunsetenv("QUORVEL_SITE_HOST");
}

} // namespace
