/*
 * Runs AppSettings against a real INI file in a temporary directory. A test usually seeds keys
 * through QSettings, loads a settings object, then checks its values, its change notifications and
 * its log lines. Loading again from the same path stands for a restart, and a load is not
 * read-only: it can create the device id, advances the promo rotation and may replace a damaged
 * file. The order and number of loads in a test therefore matter. The last tests cover which
 * incoming requests are taken without asking under each acceptance mode.
 */
#include "core/logging/app_log.h"
#include "state/app_settings.h"

#include "support/logged.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// googletest builds a new fixture object for every test, so the directory starts empty and the
// counter at zero each time.
class AppSettingsTest : public testing::Test
{
protected:
    // The log is one instance for the whole process; lines left by an earlier test would otherwise
    // satisfy or spoil the log checks.
    void SetUp() override { AppLog::instance().clear(); }

    QString store() const { return m_dir.filePath(u"settings.ini"_s); }

    // The QSettings object dies at the end of the call and its destructor writes pending changes,
    // so the value is on disk before an AppSettings object opens the file.
    void preset(const QString &key, const QVariant &value) const
    {
        QSettings prefs(store(), QSettings::IniFormat);
        prefs.setValue(key, value);
    }

    // A loaded settings object that counts its notifications.
    std::unique_ptr<AppSettings> loaded(const QString &file = {})
    {
        auto settings = std::make_unique<AppSettings>(file.isEmpty() ? store() : file);
        // Connected before load() so that the notification sent by loading is counted too. The
        // lambda writes to the fixture, so the settings object must not outlive the test.
        QObject::connect(settings.get(), &AppSettings::changed, settings.get(), [this] { ++notifications; });
        settings->load();
        return settings;
    }

    // Summed over all objects made by loaded(), not kept per object; a test that loads more than
    // once must reset it or allow for that.
    int notifications = 0;

private:
    QTemporaryDir m_dir;
};

TEST_F(AppSettingsTest, FirstRunCreatesTheDeviceIdAndLaterRunsKeepIt)
{
    const auto first = loaded();
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{16}$"_s).match(first->deviceId()).hasMatch());
    // The rotation moves on by one per load: 0 with no stored value, then 1 for the second object
    // below.
    EXPECT_EQ(first->promoRotation(), 0);
    EXPECT_TRUE(test::loggedMessages(u"settings"_s).contains(u"Идентификатор устройства создан: "_s + first->deviceId()));
    EXPECT_TRUE(test::loggedMessages(u"settings"_s).contains(
        u"Настройки загружены: minimizeToTray=false, saveMediaToGallery=true, autoAccept=false, promoRotation=0"_s));
    // Creating and storing the device id during the load must not add a second notification.
    EXPECT_EQ(notifications, 1);

    // Without this the creation line from the first run would still be in the log and the last
    // check would fail.
    AppLog::instance().clear();
    const auto second = loaded();
    EXPECT_EQ(second->deviceId(), first->deviceId());
    EXPECT_EQ(second->promoRotation(), 1);
    EXPECT_TRUE(test::loggedMessages(u"settings"_s).filter(u"Идентификатор устройства создан"_s).isEmpty());
}

TEST_F(AppSettingsTest, PromoRotationWrapsAtAMillion)
{
    // 999999 is the highest value handed out. The first load returns it and stores the successor,
    // which is 0 rather than 1000000.
    preset(u"promo_rotation"_s, 999999);
    EXPECT_EQ(loaded()->promoRotation(), 999999);
    EXPECT_EQ(loaded()->promoRotation(), 0);
}

// Two of the six presets do not fit their type: "yes" for a switch and "many" for a number. Those
// two fall back to false and 0, while the four good ones must come through.
TEST_F(AppSettingsTest, ABadValueCostsOnlyItsOwnKey)
{
    preset(u"minimize_to_tray"_s, true);
    preset(u"auto_accept"_s, u"yes"_s);
    preset(u"error_reports"_s, false);
    preset(u"device_name"_s, u"Офис"_s);
    preset(u"device_id"_s, u"0123456789abcdef"_s);
    preset(u"promo_rotation"_s, u"many"_s);
    const auto settings = loaded();
    EXPECT_TRUE(settings->minimizeToTray());
    EXPECT_FALSE(settings->autoAccept());
    EXPECT_FALSE(settings->errorReports());
    EXPECT_EQ(settings->deviceName(), u"Офис"_s);
    EXPECT_EQ(settings->deviceId(), u"0123456789abcdef"_s);
    EXPECT_EQ(settings->promoRotation(), 0);
    EXPECT_EQ(notifications, 1);
    const QStringList warnings = test::loggedMessages(u"settings"_s).filter(u"Не удалось прочитать настройки"_s);
    // One warning for each unreadable key, auto_accept and promo_rotation, and none for the rest.
    EXPECT_EQ(warnings.size(), 2) << warnings.join(u'\n').toStdString();
    EXPECT_EQ(loaded()->deviceId(), u"0123456789abcdef"_s); // no new identity on the next run either
}

TEST_F(AppSettingsTest, RememberedAddressesSurviveARestartInOrder)
{
    const QStringList addresses{u"10.0.1.5"_s, u"kitchen.local:53318"_s};
    loaded()->setRememberedAddresses(addresses);
    EXPECT_EQ(loaded()->rememberedAddresses(), addresses);

    // A single address is a case of its own: the INI format writes a one-item string list just
    // like a plain string, and the plain string further down has to be rejected.
    const QStringList one{u"10.0.1.5"_s};
    loaded()->setRememberedAddresses(one);
    EXPECT_EQ(loaded()->rememberedAddresses(), one);

    // A value of an unknown shape costs only this key.
    preset(u"remembered_devices"_s, u"10.0.1.5"_s);
    // The list saved above was overwritten by the preset, so an empty result means the odd value
    // was refused, not that nothing had been stored.
    preset(u"device_name"_s, u"Офис"_s);
    const auto settings = loaded();
    EXPECT_TRUE(settings->rememberedAddresses().isEmpty());
    EXPECT_EQ(settings->deviceName(), u"Офис"_s);
}

// An unreadable value here ends as off, so damage to the stored choice cannot switch reporting on.
// The browser page switch goes the other way and falls back to on.
TEST_F(AppSettingsTest, AnUnreadableReportSwitchKeepsReportsOff)
{
    preset(u"error_reports"_s, u"nope"_s);
    EXPECT_FALSE(loaded()->errorReports());
}

TEST_F(AppSettingsTest, AFileThatCannotBeParsedIsMovedAsideAndWrittenAfresh)
{
    {
        QFile file(store());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The section header lacks its closing bracket, which QSettings reports as a format error.
        // The switch and the device id on the following lines must still be rescued.
        file.write("[General\nerror_reports=false\ndevice_id=0123456789abcdef\nauto_accept=true\n");
    }
    const auto settings = loaded();
    EXPECT_FALSE(settings->errorReports());
    EXPECT_EQ(settings->deviceId(), u"0123456789abcdef"_s);

    // Set only when the load moved a file aside; the fatal check guards the dereference on the
    // next line.
    ASSERT_TRUE(settings->damagedCopy().has_value());
    const QString copy = *settings->damagedCopy();
    EXPECT_TRUE(QFileInfo(copy).fileName().startsWith(u"settings.ini.damaged-"_s)) << copy.toStdString();
    QFile kept(copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The copy must hold the broken header as it was, not a repaired version.
    EXPECT_TRUE(kept.readAll().startsWith("[General\n"));
    EXPECT_EQ(test::loggedMessages(u"settings"_s).filter(u"повреждён"_s).size(), 1);

    // Reads the new file without AppSettings, to show that the rescued values were really written
    // and not just held in memory.
    QSettings fresh(store(), QSettings::IniFormat);
    EXPECT_EQ(fresh.status(), QSettings::NoError);
    EXPECT_EQ(fresh.value(u"error_reports"_s).toString(), u"false"_s);
    EXPECT_EQ(fresh.value(u"device_id"_s).toString(), u"0123456789abcdef"_s);

    settings->setMinimizeToTray(true); // saving works again
    const auto next = loaded();
    EXPECT_TRUE(next->minimizeToTray());
    EXPECT_FALSE(next->errorReports());
    EXPECT_EQ(next->deviceId(), u"0123456789abcdef"_s);
    // The file is good by now, so a later load reports no damaged copy.
    EXPECT_FALSE(next->damagedCopy().has_value());
}

TEST_F(AppSettingsTest, SettersTrimNotifyLogAndPersistOnlyRealChanges)
{
    auto settings = loaded();
    // loaded() has already sent one notification; only those from the setters should count from
    // here.
    notifications = 0;
    AppLog::instance().clear();

    // Three spaces trim to an empty path, which is already the current value, and auto accept is
    // already off, so neither call is a change.
    settings->setSaveDirectory(u"   "_s);
    settings->setAutoAccept(false);
    EXPECT_EQ(notifications, 0);
    EXPECT_TRUE(test::loggedMessages(u"settings"_s).isEmpty());

    settings->setSaveDirectory(u"  /data/inbox  "_s);
    settings->setAutoAccept(true);
    settings->setAutoAccept(true);
    settings->setDeviceName(u""_s);
    settings->setDeviceName(u" Офис "_s);
    settings->setDeviceName(u""_s);
    // Six calls, four changes: the folder, auto accept on, the name set to Офис and the name
    // emptied. The repeated true and the first empty name change nothing.
    EXPECT_EQ(notifications, 4);
    EXPECT_EQ(test::loggedMessages(u"settings"_s), (QStringList{u"Папка приёма: /data/inbox"_s,
                                               u"Настройка «принимать без подтверждения»: включена"_s,
                                               u"Имя устройства: Офис"_s, u"Имя устройства: автоматическое"_s}));

    const auto reloaded = loaded();
    EXPECT_EQ(reloaded->saveDirectory(), u"/data/inbox"_s);
    EXPECT_TRUE(reloaded->autoAccept());
    EXPECT_EQ(reloaded->deviceName(), QString());
}

TEST_F(AppSettingsTest, AStoreThatCannotBeWrittenKeepsValuesForTheRun)
{
    // An ordinary file stands where the path below needs a directory, so the store cannot be
    // created whatever rights the test runs with.
    QFile blocker(store());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto settings = loaded(store() + u"/inside-a-file.ini"_s);
    EXPECT_TRUE(test::loggedMessages(u"settings"_s).contains(u"Не удалось прочитать настройки, берём значения по умолчанию"_s));

    // The setter keeps the new value in memory even though saving fails, and the failure shows up
    // only as a log line.
    settings->setErrorReports(false);
    EXPECT_FALSE(settings->errorReports());
    EXPECT_TRUE(test::loggedMessages(u"settings"_s).contains(u"Не удалось сохранить настройку"_s));
}

} // namespace

#include "state/auto_accept.h"

namespace {

// Whose transfers come in without asking: a stored "auto_accept" true keeps meaning everyone's,
// "trusted only" takes the devices the user verified and trusts, and a key in doubt is asked
// about whatever was chosen.
TEST_F(AppSettingsTest, AutomaticAcceptanceTakesWhomTheUserChoseAndNeverAKeyInDoubt)
{
    preset(u"auto_accept"_s, true);
    EXPECT_EQ(loaded()->autoAcceptMode(), AppSettings::AutoAccept::everyone) << "a stored switch keeps its meaning";

    const auto settings = loaded();
    settings->setAutoAcceptMode(AppSettings::AutoAccept::trustedOnly);
    EXPECT_EQ(loaded()->autoAcceptMode(), AppSettings::AutoAccept::trustedOnly) << "and it lasts";
    // The bool getter is false for trustedOnly, so false does not mean that every transfer is
    // asked about.
    EXPECT_FALSE(loaded()->autoAccept());

    const auto request = [](PeerKey key, bool trusted) {
        IncomingTransferSession session;
        session.peerKey = key;
        session.trusted = trusted;
        return session;
    };
    using Mode = AppSettings::AutoAccept;
    // There is no column for the ask mode because its answer is false for every row.
    struct Case
    {
        const char *what;
        IncomingTransferSession request;
        bool everyone, trustedOnly;
    };
    // A changed key or a downgrade is refused even for everyone; trustedOnly takes just the known
    // key that is also trusted.
    const Case cases[] = {
        {"a stranger, plain", request(PeerKey::plain, false), true, false},
        {"a stranger's first contact", request(PeerKey::firstContact, false), true, false},
        {"a known key, not trusted", request(PeerKey::known, false), true, false},
        {"a trusted device", request(PeerKey::known, true), true, true},
        {"a changed key", request(PeerKey::changed, false), false, false},
        {"a downgrade", request(PeerKey::downgrade, false), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(takenWithoutAsking(c.request, Mode::everyone), c.everyone);
        EXPECT_EQ(takenWithoutAsking(c.request, Mode::trustedOnly), c.trustedOnly);
        EXPECT_FALSE(takenWithoutAsking(c.request, Mode::ask));
    }
}

} // namespace

namespace {

TEST_F(AppSettingsTest, TheBrowserPageIsOnUntilTurnedOffAndStaysOff)
{
    EXPECT_TRUE(loaded()->browserPage());
    loaded()->setBrowserPage(false);
    EXPECT_FALSE(loaded()->browserPage());
    // Replaces the stored false with an unreadable value, which brings back the default, on.
    preset(u"browser_page"_s, u"sometimes"_s);
    EXPECT_TRUE(loaded()->browserPage());
}

} // namespace
