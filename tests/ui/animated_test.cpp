/*
 * Checks the radar, the log dialog, the panels drawn over a window and the text of a log line, on
 * real widgets. The log tests share the process-wide log, which their fixture empties and fills
 * with four records before each test. New records reach an open dialog through the event loop, so
 * a test that logs while one is open waits before it checks. Panel geometry is compared to the
 * pixel, colours only by broad limits of lightness.
 */
#include "core/logging/app_log.h"
#include "ui/widgets/incoming_request_dialog.h"
#include "ui/widgets/log_dialog.h"
#include "ui/widgets/radar.h"

#include "support/qt_printers.h"

#include <QApplication>
#include <QClipboard>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

TEST(Radar, TheDotStartsAtTheTopAndTurnsClockwise)
{
    const QPointF center(100, 100);
    const double side = 200; // middle ring radius 68
    // Points are compared by distance, as the arithmetic on the circle may leave tiny rounding
    // errors.
    const auto near = [](QPointF a, QPointF b) { return QLineF(a, b).length() < 1e-9; };
    // The first argument is the part of a turn done, and y grows downwards: at 0 the dot is at y =
    // 100 - 68 = 32, at a quarter turn at x = 100 + 68 = 168.
    EXPECT_TRUE(near(Radar::dotPosition(0, center, side), QPointF(100, 32)));
    EXPECT_TRUE(near(Radar::dotPosition(0.25, center, side), QPointF(168, 100))) << "right of the centre";
    EXPECT_TRUE(near(Radar::dotPosition(0.5, center, side), QPointF(100, 168))) << "below it";
    // A whole turn ends where it began, so the animation can start over without a jump.
    EXPECT_TRUE(near(Radar::dotPosition(1.0, center, side), Radar::dotPosition(0, center, side)));
}

TEST(Radar, MovesOnlyWhileShownAndWhenTheSystemAllowsAnimations)
{
    Radar radar(Icon::wifiTethering, 180, std::nullopt, 62);
    EXPECT_FALSE(radar.isMoving());
    radar.resize(400, 180);
    radar.show();
    EXPECT_TRUE(radar.isMoving());
    QTest::qWait(120);
    EXPECT_GT(radar.turn(), 0);
    radar.hide();
    EXPECT_FALSE(radar.isMoving());

    qputenv("QUORVEL_REDUCE_MOTION", "1");
    Radar still(Icon::download, 240, std::nullopt, 82);
    still.show();
    QTest::qWait(100);
    // Cleared before the checks, since the environment belongs to the whole process and would hold
    // the radars of later tests still.
    qunsetenv("QUORVEL_REDUCE_MOTION");
    EXPECT_FALSE(still.isMoving());
    EXPECT_EQ(still.turn(), 0) << "drawn still, the dot at the top";
}

// One record per level, so that each filter gives a count of its own: 4 without one, 2 from
// warning up, 1 for errors.
class LogDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The log outlives a test, and records left by an earlier one would spoil the exact
        // counts.
        AppLog::instance().clear();
        const Log log(u"app"_s);
        log.debug(u"d"_s);
        log.info(u"i"_s);
        log.warning(u"w"_s);
        log.error(u"e"_s, u"boom"_s);
    }
};

TEST_F(LogDialogTest, TheFilterCountsWhatItShowsWhileCopyTakesEverything)
{
    LogDialog dialog;
    EXPECT_EQ(dialog.counterText(), u"записей: 4"_s);
    dialog.setFilter(LogLevel::warning);
    EXPECT_EQ(dialog.counterText(), u"записей: 2"_s);
    // Rows are counted among the visible records, oldest first: with the warning in row 0, the
    // error is row 1.
    EXPECT_EQ(dialog.model().visibleRecord(1).message, u"e"_s);
    dialog.setFilter(LogLevel::error);
    EXPECT_EQ(dialog.counterText(), u"записей: 1"_s);

    // Copied while only errors are shown, so the other three messages can come only from the
    // unfiltered log. The two spaces searched for are the gap before a message in a log line; they
    // keep a single letter from matching inside another word.
    dialog.copyLog();
    const QString copied = QApplication::clipboard()->text();
    for (const QString &message : {u"  d"_s, u"  i"_s, u"  w"_s, u"  e"_s})
        EXPECT_TRUE(copied.contains(message)) << message.toStdString();
}

TEST_F(LogDialogTest, FollowsNewRecordsAndClearsOnlyTheMemory)
{
    LogDialog dialog;
    dialog.resize(800, 300);
    dialog.show();
    const Log log(u"app"_s);
    // With the fixture's 4 records this makes 204, far more than 300 pixels can show. Without a
    // range to scroll, value and maximum would be equal whatever auto-scroll did.
    for (int i = 0; i < 200; ++i)
        log.info(u"line "_s + QString::number(i));
    QTest::qWait(120);
    EXPECT_EQ(dialog.counterText(), u"записей: 204"_s);
    QScrollBar *scroll = dialog.list()->verticalScrollBar();
    EXPECT_EQ(scroll->value(), scroll->maximum()) << "auto-scroll follows the newest record";

    dialog.setAutoScroll(false);
    scroll->setValue(0);
    log.info(u"one more"_s);
    QTest::qWait(120);
    EXPECT_EQ(scroll->value(), 0) << "without auto-scroll the view stays";

    dialog.clearLog();
    EXPECT_EQ(dialog.counterText(), u"записей: 0"_s);
    // The dialog keeps following the log after a clear, and counts from 0 again: this record makes
    // 1, not 206.
    log.info(u"after"_s);
    QTest::qWait(120);
    EXPECT_EQ(dialog.counterText(), u"записей: 1"_s);
}

TEST_F(LogDialogTest, ASelectedLineStaysSelectedAsRecordsArriveAndOldOnesLeave)
{
    LogDialog dialog;
    dialog.setAutoScroll(false);
    dialog.resize(800, 300);
    dialog.show();
    QListView *list = dialog.list();
    // Gives the messages behind the selection and not the row numbers, because rows move up when
    // old records leave.
    const auto selectedMessages = [list] {
        QStringList messages;
        for (const QModelIndex &index : list->selectionModel()->selectedIndexes())
            messages.append(static_cast<const LogRecordModel *>(index.model())->visibleRecord(index.row()).message);
        return messages;
    };
    // Row 2 of the fixture's d, i, w, e is the warning.
    list->selectionModel()->select(dialog.model().index(2), QItemSelectionModel::ClearAndSelect);
    const Log log(u"app"_s);
    for (int i = 0; i < 10; ++i)
        log.info(u"line "_s + QString::number(i));
    ASSERT_TRUE(QTest::qWaitFor([&dialog] { return dialog.counterText() == u"записей: 14"_s; }));
    EXPECT_EQ(selectedMessages(), QStringList{u"w"_s});

    // A full ring drops its oldest records; the line chosen near the end stays chosen.
    for (qsizetype i = 14; i < AppLog::capacity; ++i)
        log.info(u"more "_s + QString::number(i));
    // Numbers 14 to capacity - 1 fill the log exactly, with nothing dropped yet, so the last row
    // holds "more" with the number capacity - 1.
    ASSERT_TRUE(QTest::qWaitFor([&dialog] { return dialog.model().rowCount() == AppLog::capacity; }));
    list->selectionModel()->select(dialog.model().index(AppLog::capacity - 1), QItemSelectionModel::ClearAndSelect);
    // Five more records push out the five oldest: the chosen line moves from row capacity - 1 to
    // capacity - 6, and the selection has to move with it.
    for (int i = 0; i < 5; ++i)
        log.info(u"newest "_s + QString::number(i));
    // The row count stays at capacity from here on, so only the text of the last row tells that
    // the new records have arrived.
    ASSERT_TRUE(QTest::qWaitFor([&dialog] { return dialog.model().visibleRecord(AppLog::capacity - 1).message == u"newest 4"_s; }));
    EXPECT_EQ(selectedMessages(), QStringList{u"more "_s + QString::number(AppLog::capacity - 1)});
}

TEST_F(LogDialogTest, ANarrowWindowPutsTheControlsOnASecondRow)
{
    LogDialog dialog;
    dialog.resize(900, 400);
    dialog.show();
    QTest::qWait(10);
    EXPECT_FALSE(dialog.isNarrow());
    // The layout has to change somewhere between 900 and 560 pixels; the exact width is left open.
    dialog.resize(560, 400);
    QTest::qWait(10);
    EXPECT_TRUE(dialog.isNarrow());
}

// Over a window, both dialogs are panels drawn inside it: no system frame, corners that blend
// with the dimmed window, the window behind out of reach of clicks and Tab.
TEST(OverlayDialogs, SitInsideTheirWindowAndKeepItOutOfReach)
{
    QWidget window;
    // A white window makes the dimming measurable: undimmed it would have a lightness of 255.
    window.setStyleSheet(u"background: white;"_s);
    window.setAutoFillBackground(true);
    auto *behind = new QPushButton(u"behind"_s, &window);
    window.resize(980, 860);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto *log = new LogDialog(&window);
    log->open();
    QTest::qWait(10);
    EXPECT_FALSE(log->isWindow());
    // The width is 980 - 2 * 28 = 924. The height keeps its limit of 720, as 860 - 2 * 28 = 804
    // would allow more, and (860 - 720) / 2 = 70 centres it.
    EXPECT_EQ(log->panelRect(), QRect(28, 70, 924, 720)) << "at most 1000 x 720, 28 from the window's edges";
    window.resize(1400, 900);
    QTest::qWait(10);
    // Now both limits hold: (1400 - 1000) / 2 = 200 and (900 - 720) / 2 = 90.
    EXPECT_EQ(log->panelRect(), QRect(200, 90, 1000, 720));

    const QImage shot = window.grab().toImage();
    // The panel's own top left pixel lies outside its rounded corner, so it has to show what is
    // behind the panel.
    const QColor corner = shot.pixelColor(log->mapTo(&window, log->panelRect().topLeft()));
    const QColor beside = shot.pixelColor(10, 10);
    EXPECT_GT(corner.lightness(), 40) << "a rounded corner shows the dimmed window, not black";
    EXPECT_LT(beside.lightness(), 200) << "the window behind is dimmed";

    QTest::mouseClick(log, Qt::LeftButton, {}, log->panelRect().center());
    EXPECT_TRUE(log->isVisible()) << "a click inside stays";
    QTest::mouseClick(log, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(log->isVisible()) << "a click outside closes the log";

    IncomingTransferSession request;
    request.sessionId = u"s"_s;
    request.peerName = u"Аня"_s;
    request.files = {FileMeta{u"f"_s, u"a.txt"_s, 10, u"text/plain"_s, std::nullopt}};
    // With no delay given, the request can be answered at once: the click below fails to answer it
    // because of where it lands, not because it comes too early.
    IncomingRequestDialog dialog(request, {}, &window);
    dialog.open();
    QTest::qWait(10);
    QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(dialog.isVisible()) << "a click beside the request does not answer it";
    // Tab is pressed several times so that the focus gets the chance to leave the dialog; with no
    // focused widget at all, isAncestorOf() is false and the check fails too.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focused = QApplication::focusWidget();
        EXPECT_TRUE(dialog.isAncestorOf(focused))
            << "Tab " << i << ": " << (focused ? focused->metaObject()->className() : "nothing");
    }
    EXPECT_FALSE(behind->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(LogLine, JoinsTimeLevelTagMessageAndError)
{
    LogRecord record;
    record.level = LogLevel::warning;
    record.tag = u"discovery"_s;
    record.message = u"Сеть недоступна"_s;
    record.error = u"ENETUNREACH"_s;
    // The time comes from the record itself, so the check does not depend on the clock. Three
    // spaces follow WARN where two part the other fields.
    EXPECT_EQ(logLineText(record), record.timeLabel() + u"  WARN   discovery  Сеть недоступна  |  ENETUNREACH"_s);
}

} // namespace
