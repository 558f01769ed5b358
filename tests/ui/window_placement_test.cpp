// Where the window opens and what it keeps of its place, on the offscreen platform given the
// screen of the most common laptop (1366 x 768).

#include "state/app_settings.h"
#include "support/qt_printers.h"
#include "ui/main_window.h"
#include "ui/window_placement.h"

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

TEST(WindowPlacement, OpensAtItsSizeWhereItFitsAndNeverWithItsTitleBarOffTheScreen)
{
    const QSize preferred(980, 860);
    const QSize minimum(720, 620);
    const QMargins frame(8, 32, 8, 8);
    struct Case
    {
        const char *screen;
        QRect available;
        QRect expected;
    };
    const Case cases[] = {
        {"full HD, taskbar below", QRect(0, 0, 1920, 1040), QRect(469, 101, 980, 860)},
        {"laptop, taskbar below", QRect(0, 0, 1366, 728), QRect(192, 32, 980, 688)},
        {"laptop right of another screen", QRect(1920, 0, 1366, 728), QRect(2112, 32, 980, 688)},
        {"smaller than the minimum", QRect(0, 0, 700, 560), QRect(8, 32, 720, 620)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        const QRect placed = fittedGeometry(preferred, minimum, c.available, frame);
        EXPECT_EQ(placed, c.expected);
        EXPECT_GE(placed.top() - frame.top(), c.available.top()) << "the title bar is on the screen";
        EXPECT_GE(placed.left() - frame.left(), c.available.left());
    }
}

class WindowOnLaptop : public testing::Test
{
protected:
    QTemporaryDir m_dir;
    QString m_store = m_dir.filePath(u"settings.ini"_s);
};

TEST_F(WindowOnLaptop, OpensInsideTheScreenAndKeepsSizePlaceAndMaximisedAfterARestart)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->geometry(), QRect(0, 0, 1366, 768)) << "the test's screen";
    {
        AppSettings settings(m_store);
        settings.load();
        MainWindow window;
        placeWindow(window, settings, MainWindow::initialSize);
        EXPECT_EQ(window.size(), QSize(980, 768 - assumedFrame.top() - assumedFrame.bottom()));
        EXPECT_GE(window.geometry().top() - assumedFrame.top(), 0);
        EXPECT_GE(window.width(), MainWindow::minimumSize.width());

        window.show();
        window.setGeometry(QRect(120, 60, 900, 640));
        rememberPlacement(window, settings);
    }
    {
        AppSettings settings(m_store);
        settings.load();
        MainWindow window;
        placeWindow(window, settings, MainWindow::initialSize);
        window.show();
        EXPECT_EQ(window.geometry(), QRect(120, 60, 900, 640)) << "as the user left it";
        window.showMaximized();
        rememberPlacement(window, settings);
    }
    AppSettings settings(m_store);
    settings.load();
    MainWindow window;
    placeWindow(window, settings, MainWindow::initialSize);
    window.show();
    EXPECT_TRUE(window.isMaximized());
    window.showNormal();
    EXPECT_EQ(window.geometry(), QRect(120, 60, 900, 640)) << "and its normal place under the maximised one";
}

} // namespace

// A screen of 1366 x 768 for the whole run, by the offscreen platform's own configuration.
int main(int argc, char *argv[])
{
    const QTemporaryDir folder;
    QFile config(folder.filePath(u"screens.json"_s));
    if (!config.open(QIODevice::WriteOnly))
        return 1;
    config.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                      "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    qputenv("LOCALAPPDATA", folder.path().toLocal8Bit());
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
