/*
 * Checks which window calls and log lines TaskbarAlert produces, and how isDirectoryWritable
 * probes a folder. A fake window takes its answers from a WindowState in the fixture and appends
 * the calls it gets to the same object, so a test can steer and inspect a window the alert already
 * owns. Log messages are compared as whole lists, so the process-wide log has to be cleared before
 * each scenario.
 */
#include "state/file_actions.h"
#include "state/taskbar_alert.h"

#include "core/util/message_error.h"
#include "support/logged.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// The defaults describe a window that is found and visible but behind another one, the state in
// which an alert flashes.
struct WindowState
{
    std::optional<QString> loadFailure;
    bool found = true;
    bool visible = true;
    bool minimized = false;
    bool foreground = false;
    bool flashThrows = false;
    QStringList calls;
};

class FakeWindow : public TaskbarWindow
{
public:
    // Keeps a reference, so the state must outlive the alert. Assigning state = {} resets it in
    // place and leaves the reference valid.
    explicit FakeWindow(WindowState &state) : m_state(state) {}
    std::optional<QString> load() override
    {
        log(u"load"_s);
        return m_state.loadFailure;
    }
    bool find() override
    {
        log(u"find"_s);
        return m_state.found;
    }
    // The three queries are not recorded; the expected lists hold load, find and the calls that
    // act on the window.
    bool isVisible() override { return m_state.visible; }
    bool isMinimized() override { return m_state.minimized; }
    bool isForeground() override { return m_state.foreground; }
    void showMinimizedWithoutActivating() override { log(u"show"_s); }
    void flash(bool start) override
    {
        // Throws before logging, so a failed flash leaves no entry in calls.
        if (m_state.flashThrows)
            throw MessageError(u"access denied"_s);
        log(start ? u"flash"_s : u"stop"_s);
    }

private:
    void log(const QString &call) { m_state.calls.append(call); }
    WindowState &m_state;
};

class TaskbarAlertTest : public testing::Test
{
protected:
    void SetUp() override { AppLog::instance().clear(); }
    TaskbarAlert makeAlert() { return TaskbarAlert(std::make_unique<FakeWindow>(state)); }
    WindowState state;
};

TEST_F(TaskbarAlertTest, FlashesOnlyWhenTheUserIsNotLookingAndBringsBackAHiddenWindow)
{
    struct Case
    {
        const char *what;
        bool visible, minimized, foreground;
        QStringList calls;
        QStringList logged;
    };
    // Being in front stops the alert after find. A hidden window is first shown minimized, which
    // gives it a taskbar button to flash, so show must come before flash.
    const Case cases[] = {
        {"in front", true, false, true, {u"load"_s, u"find"_s}, {}},
        {"minimized", true, true, false, {u"load"_s, u"find"_s, u"flash"_s}, {u"Мерцание в панели задач: запрос"_s}},
        {"behind another window", true, false, false, {u"load"_s, u"find"_s, u"flash"_s},
         {u"Мерцание в панели задач: запрос"_s}},
        {"hidden to the tray", false, false, false, {u"load"_s, u"find"_s, u"show"_s, u"flash"_s},
         {u"Окно было спрятано в трей — вернули кнопку в панель задач"_s, u"Мерцание в панели задач: запрос"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AppLog::instance().clear();
        // Resets the recorded calls as well as the flags; otherwise the calls of the previous case
        // would be counted again.
        state = {};
        state.visible = c.visible;
        state.minimized = c.minimized;
        state.foreground = c.foreground;
        TaskbarAlert alert = makeAlert();
        alert.alert(u"запрос"_s);
        EXPECT_EQ(state.calls, c.calls);
        EXPECT_EQ(test::loggedMessages(u"taskbar"_s), c.logged);
    }
}

// The first stop comes before any flash and the last one after flashing has ended, so neither
// reaches the window. Two alerts give two flashes and two log lines, but one load and one find:
// the window found is kept.
TEST_F(TaskbarAlertTest, StopsOnlyWhatItStartedAndFlashesAgainOnEveryAlert)
{
    TaskbarAlert alert = makeAlert();
    alert.stop();
    EXPECT_TRUE(state.calls.isEmpty());
    alert.alert(u"a"_s);
    alert.alert(u"b"_s);
    alert.stop();
    alert.stop();
    EXPECT_EQ(state.calls, (QStringList{u"load"_s, u"find"_s, u"flash"_s, u"flash"_s, u"stop"_s}));
    EXPECT_EQ(test::loggedMessages(u"taskbar"_s).size(), 2);
}

TEST_F(TaskbarAlertTest, MissingFunctionsSwitchItOffAndAMissingWindowIsSearchedAgain)
{
    // A failed load is remembered: the second alert neither loads again nor logs a second message.
    state.loadFailure = u"no FlashWindowEx"_s;
    TaskbarAlert unloadable = makeAlert();
    unloadable.alert(u"a"_s);
    unloadable.alert(u"b"_s);
    EXPECT_EQ(state.calls, QStringList{u"load"_s});
    EXPECT_EQ(test::loggedMessages(u"taskbar"_s), QStringList{u"user32.dll недоступна — мерцания не будет"_s});

    AppLog::instance().clear();
    state = {};
    state.found = false;
    TaskbarAlert searching = makeAlert();
    searching.alert(u"a"_s);
    // Loading succeeded the first time and is not repeated, while find is, because it had failed.
    // The flash then throws; the alert logs that instead of passing it on and does not count as
    // flashing.
    state.found = true;
    state.flashThrows = true;
    searching.alert(u"b"_s);
    EXPECT_EQ(state.calls, (QStringList{u"load"_s, u"find"_s, u"find"_s}));
    EXPECT_EQ(test::loggedMessages(u"taskbar"_s), (QStringList{u"Окно приложения не найдено — мерцать нечем"_s,
                                                               u"Не удалось мигнуть кнопкой в панели задач"_s}));
    EXPECT_FALSE(searching.isFlashing());
}

TEST(DirectoryWritable, ProbesByWritingAndLeavesNothingBehind)
{
    AppLog::instance().clear();
    QTemporaryDir dir;
    // A blank path is refused without a log line, unlike the folder that cannot be made further
    // down.
    EXPECT_FALSE(isDirectoryWritable(u"   "_s));
    EXPECT_TRUE(test::loggedMessages(u"files"_s).isEmpty());

    const QString missing = dir.filePath(u"new folder/inner"_s);
    // The missing folder and its parent are created by the check itself and stay; the probe file
    // does not.
    EXPECT_TRUE(isDirectoryWritable(missing));
    EXPECT_TRUE(QDir(missing).exists());
    EXPECT_FALSE(QFile::exists(missing + u"/.quorvel_probe"_s));

    // Below a plain file no folder can be made, even by root.
    QFile file(dir.filePath(u"file"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(isDirectoryWritable(dir.filePath(u"file/sub"_s)));
    // One message in all: neither the blank path nor the successful probe added any.
    EXPECT_EQ(test::loggedMessages(u"files"_s),
              QStringList{u"Папка «"_s + dir.filePath(u"file/sub"_s) + u"» недоступна для записи"_s});
}

} // namespace
