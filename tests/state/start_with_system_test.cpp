// The entry that starts the window with the session: written, renewed and removed, here in a
// config folder of the test's own (on Windows, the Run key of the test's own Wine prefix).

#include "core/logging/app_log.h"
#include "platform/autostart.h"
#include "state/app_settings.h"
#include "state/start_with_system.h"

#include "support/logged.h"
#include "support/qt_printers.h"
#include "support/scoped_env.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// The entry lives outside the settings file, so the fixture guards it on both sides: SetUp checks
// where it would land, and TearDown removes what a test left.
class StartWithSystemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The log is shared by the whole process; without this, messages of earlier tests would be
        // found too.
        AppLog::instance().clear();
        ASSERT_TRUE(autostart::location().startsWith(m_config.path()) || isWindows())
            << "the entry would land in the real config folder: " << autostart::location().toStdString();
        // Skipping here leaves m_ran false, and TearDown then keeps its hands off the user's
        // entry.
        if (isWindows() && autostart::isEnabled())
            GTEST_SKIP() << "an entry of the user's own is left alone";
        m_settings.load();
        m_ran = true;
    }

    // Runs even when SetUp failed or skipped, hence the check of m_ran.
    void TearDown() override
    {
        if (m_ran)
            autostart::disable();
    }

    static bool isWindows()
    {
#if defined(Q_OS_WIN)
        return true;
#else
        return false;
#endif
    }

    // What starts the program: the entry's Exec line, or the Run key's value.
    static QString entry()
    {
#if defined(Q_OS_WIN)
        return QSettings(u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"_s, QSettings::NativeFormat)
            .value(u"QuorvelSend"_s)
            .toString();
#else
        QFile file(autostart::location());
        // A missing file gives an empty string, which is how a test sees that the entry is gone.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        // The filter matches anywhere in a line, so "TryExec=" is kept as well as "Exec=", and the
        // two come back joined by a line break.
        return lines.filter(u"Exec="_s).join(u'\n');
#endif
    }

    bool m_ran = false;
    QTemporaryDir m_config;
    // Takes its value from m_config, which therefore has to be declared above it.
    const test::ScopedEnv m_configHome{"XDG_CONFIG_HOME", m_config.path().toUtf8()};
    QTemporaryDir m_home;
    AppSettings m_settings{m_home.filePath(u"settings.ini"_s)};
    // Both paths hold a space, which needs quoting. The first is written with forward slashes and
    // is expected back with backslashes; the second holds a per cent sign, expected doubled in
    // Exec but single in TryExec.
    const QString m_program = isWindows() ? u"C:/Program Files/Quorvel Send/quorvel-send.exe"_s
                                          : u"/opt/Quorvel Send/50% off/quorvel-send"_s;
};

TEST_F(StartWithSystemTest, TurningItOnWritesAnEntryThatStartsInTheTrayAndOffRemovesIt)
{
    EXPECT_FALSE(m_settings.startWithSystem()) << "off until the user asks";
    EXPECT_FALSE(autostart::isEnabled());

    ASSERT_TRUE(changeStartWithSystem(m_settings, true, m_program));
    EXPECT_TRUE(m_settings.startWithSystem());
    EXPECT_TRUE(autostart::isEnabled());
#if defined(Q_OS_WIN)
    EXPECT_EQ(entry(), u"\"C:\\Program Files\\Quorvel Send\\quorvel-send.exe\" --tray"_s);
#else
    // Quoted for the space; the per cent sign doubled, or the desktop would read a field code.
    EXPECT_EQ(entry(), u"Exec=\"/opt/Quorvel Send/50%% off/quorvel-send\" --tray\nTryExec=/opt/Quorvel Send/50% off/quorvel-send"_s);
#endif
    // A second object reads the file anew, so the choice is shown to be saved and not just held in
    // m_settings.
    AppSettings reloaded(m_home.filePath(u"settings.ini"_s));
    reloaded.load();
    EXPECT_TRUE(reloaded.startWithSystem());

    ASSERT_TRUE(changeStartWithSystem(m_settings, false, m_program));
    EXPECT_FALSE(m_settings.startWithSystem());
    EXPECT_FALSE(autostart::isEnabled());
    EXPECT_TRUE(entry().isEmpty());
    EXPECT_TRUE(changeStartWithSystem(m_settings, false, m_program)) << "nothing left to remove is no failure";
}

TEST_F(StartWithSystemTest, TheNextStartWritesAgainAnEntryTheSettingAsksFor)
{
    renewStartWithSystem(m_settings, m_program);
    EXPECT_FALSE(autostart::isEnabled()) << "never written without the setting";

    ASSERT_TRUE(changeStartWithSystem(m_settings, true, m_program));
    // Called directly and not through changeStartWithSystem(), so the setting stays on while the
    // entry is gone.
    autostart::disable(); // removed behind the program's back, or the program moved
    const QString moved = isWindows() ? u"D:/Quorvel/quorvel-send.exe"_s : u"/usr/bin/quorvel-send"_s;
    renewStartWithSystem(m_settings, moved);
    EXPECT_TRUE(autostart::isEnabled());
    // On Windows this looks for D:\Quorvel\quorvel-send.exe; elsewhere the path is unchanged.
    // Finding it shows that the renewed entry uses the path now given, not the earlier m_program.
    EXPECT_TRUE(entry().contains(QDir::toNativeSeparators(moved)));
}

TEST_F(StartWithSystemTest, AnEntryTheSystemRefusesLeavesTheSettingOffAndSaysWhy)
{
    if (isWindows())
        GTEST_SKIP() << "a Run key the user cannot write is not made by a test";
    // A file where the folder should be.
    QFile blocker(m_config.filePath(u"autostart"_s));
    // Opening for writing creates the empty file, and it stays after the close. No folder can be
    // made under a name that a file holds, not even by root, so the failure does not depend on
    // permissions.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(changeStartWithSystem(m_settings, true, m_program));
    EXPECT_FALSE(m_settings.startWithSystem());
    EXPECT_TRUE(test::loggedMessages(u"settings"_s).contains(u"Не удалось включить запуск вместе с системой"_s));
}

} // namespace
