/*
 * Checks how settings are read from environment variables and a saved name, how download and log
 * folders are built, how ids look, and which network interfaces count as LAN. Tests of single
 * settings change the process environment through ScopedEnv and rely on the former value being
 * back when its block ends. The folder tests pass in an environment and working directory of their
 * own instead, so the machine's variables play no part in them. AppConfig::userDeviceName is
 * static and is put back by hand.
 */
#include "core/config/app_config.h"
#include "core/util/ids.h"
#include "core/util/lan.h"

#include "support/qt_printers.h"
#include "support/scoped_env.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using quorvel::AppConfig;
using quorvel::test::ScopedEnv;

namespace {

// Starts from an empty environment rather than the process's own, so a variable left out of the
// list is truly unset for the code under test.
QProcessEnvironment environmentOf(std::initializer_list<std::pair<QString, QString>> variables)
{
    QProcessEnvironment env;
    for (const auto &[name, value] : variables)
        env.insert(name, value);
    return env;
}

TEST(AppConfig, IntegerRuleAcceptsDecimalAndHexOnly)
{
    // Outer spaces, a sign and a 0x prefix in either case are accepted: 0x1770 is 4096 + 1792 +
    // 112 = 6000. Hex digits without the prefix, a prefix without digits and a number too large
    // for qint64 give nullopt, not a partial or clamped value.
    const std::vector<std::pair<QString, std::optional<qint64>>> cases = {
        {u" 6000 "_s, 6000}, {u"0x1770"_s, 6000}, {u"+7"_s, 7}, {u"-5"_s, -5}, {u"0X10"_s, 16},
        {u"60a0"_s, std::nullopt}, {u""_s, std::nullopt}, {u"0x"_s, std::nullopt}, {u"1 2"_s, std::nullopt},
        {u"99999999999999999999"_s, std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(AppConfig::parseEnvInt(text), expected) << text.toStdString();
}

TEST(AppConfig, PortsComeFromTheEnvironmentOrTheDefaults)
{
    {
        ScopedEnv http("QUORVEL_HTTP_PORT", " 6000 ");
        ScopedEnv discovery("QUORVEL_DISCOVERY_PORT", "0x1771");
        EXPECT_EQ(AppConfig::httpPort(), 6000);
        EXPECT_EQ(AppConfig::discoveryPort(), 6001);
    }
    // Text that does not parse counts like a missing variable: both ports fall back to their
    // defaults.
    ScopedEnv http("QUORVEL_HTTP_PORT", "60a0");
    ScopedEnv discovery("QUORVEL_DISCOVERY_PORT", std::nullopt);
    EXPECT_EQ(AppConfig::httpPort(), 53317);
    EXPECT_EQ(AppConfig::discoveryPort(), 53318);
}

TEST(AppConfig, FlagIsOnlyOneOrTrue)
{
    // Case and outer spaces are ignored, but no other word or number switches a flag on.
    for (const QString &on : {u"1"_s, u"TRUE"_s, u" true "_s})
        EXPECT_TRUE(AppConfig::parseFlag(on)) << on.toStdString();
    for (const QString &off : {u"yes"_s, u"on"_s, u"2"_s, u""_s})
        EXPECT_FALSE(AppConfig::parseFlag(off)) << off.toStdString();

    ScopedEnv unset("QUORVEL_FORCE_UNICAST", std::nullopt);
    EXPECT_FALSE(AppConfig::forceUnicastDiscovery());
}

TEST(AppConfig, DeviceIdOverrideIsTrimmedAndBlankIsAbsent)
{
    {
        ScopedEnv id("QUORVEL_DEVICE_ID", "  abc  ");
        EXPECT_EQ(AppConfig::deviceIdOverride(), u"abc"_s);
    }
    // Nothing but spaces must give nullopt rather than an empty id.
    ScopedEnv id("QUORVEL_DEVICE_ID", "   ");
    EXPECT_EQ(AppConfig::deviceIdOverride(), std::nullopt);
}

TEST(AppConfig, DeviceNamePrefersEnvironmentThenSavedNameThenHostName)
{
    // The static outlives this test, so its value is kept for the last line. The checks between
    // are EXPECT, which carry on after a failure, so the restore is still reached.
    const auto savedBefore = AppConfig::userDeviceName;
    // A blank variable counts as no name. It also hides any name set on the machine that runs the
    // test.
    ScopedEnv blank("QUORVEL_DEVICE_NAME", "   ");

    AppConfig::userDeviceName = u"  Saved  "_s;
    EXPECT_EQ(AppConfig::deviceName(), u"Saved"_s);
    {
        ScopedEnv set("QUORVEL_DEVICE_NAME", "  Office  ");
        EXPECT_EQ(AppConfig::deviceName(), u"Office"_s);
    }
    // The inner block has ended, so the variable is blank again; with the saved name blank too,
    // only the automatic name is left.
    AppConfig::userDeviceName = u"  "_s;
    EXPECT_EQ(AppConfig::deviceName(), AppConfig::autoDeviceName());
    EXPECT_FALSE(AppConfig::autoDeviceName().isEmpty());

    AppConfig::userDeviceName = savedBefore;
}

TEST(AppConfig, HostNameFallsBackWhenEmptyOrLocalhost)
{
    EXPECT_EQ(AppConfig::autoDeviceNameFrom(u" desk-7 "_s, u"Windows PC"_s), u"desk-7"_s);
    EXPECT_EQ(AppConfig::autoDeviceNameFrom(u"LOCALHOST"_s, u"Windows PC"_s), u"Windows PC"_s);
    EXPECT_EQ(AppConfig::autoDeviceNameFrom(u"  "_s, u"Linux PC"_s), u"Linux PC"_s);
}

TEST(AppConfig, WindowsFoldersJoinWithBackslashesFromTheFirstSetVariable)
{
    const QString cwd = u"C:\\work"_s;
    struct Case
    {
        QProcessEnvironment env;
        QString downloads;
        QString logs;
    };
    // Downloads go under USERPROFILE, then HOME, then the working directory; logs go under
    // LOCALAPPDATA, then HOME, then the working directory. In the third case the empty USERPROFILE
    // therefore shapes the downloads path but not the logs path.
    const std::vector<Case> cases = {
        {environmentOf({{u"USERPROFILE"_s, u"C:\\Users\\user"_s}, {u"LOCALAPPDATA"_s, u"C:\\Users\\user\\AppData\\Local"_s}}),
         u"C:\\Users\\user\\Downloads\\QuorvelSend"_s, u"C:\\Users\\user\\AppData\\Local\\QuorvelSend\\logs"_s},
        {environmentOf({{u"HOME"_s, u"/home/user"_s}}), u"/home/user\\Downloads\\QuorvelSend"_s,
         u"/home/user\\QuorvelSend\\logs"_s},
        // A variable that is set but empty still wins over the next one.
        {environmentOf({{u"USERPROFILE"_s, u""_s}, {u"HOME"_s, u"/home/user"_s}}), u"\\Downloads\\QuorvelSend"_s,
         u"/home/user\\QuorvelSend\\logs"_s},
        {environmentOf({}), u"C:\\work\\Downloads\\QuorvelSend"_s, u"C:\\work\\QuorvelSend\\logs"_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AppConfig::windowsDownloadDirectory(c.env, cwd), c.downloads);
        EXPECT_EQ(AppConfig::windowsLogDirectory(c.env, cwd), c.logs);
    }
}

TEST(AppConfig, NativeFoldersUseTheSameVariablesAndTheDesktopFolders)
{
    const auto windowsStyle = environmentOf({{u"USERPROFILE"_s, u"/profile"_s}, {u"LOCALAPPDATA"_s, u"/local"_s}});
    EXPECT_EQ(AppConfig::nativeDownloadDirectory(windowsStyle, u"/cwd"_s), u"/profile/Downloads/QuorvelSend"_s);
    EXPECT_EQ(AppConfig::nativeLogDirectory(windowsStyle, u"/cwd"_s), u"/local/QuorvelSend/logs"_s);

    EXPECT_EQ(AppConfig::nativeDownloadDirectory(environmentOf({}), u"/cwd"_s), u"/cwd/Downloads/QuorvelSend"_s);
    EXPECT_EQ(AppConfig::nativeLogDirectory(environmentOf({}), u"/cwd"_s), u"/cwd/QuorvelSend/logs"_s);

    // Only the endings are checked, since the folders before them can differ from one machine to
    // another.
    const auto homeOnly = environmentOf({{u"HOME"_s, QDir::homePath()}});
    EXPECT_TRUE(AppConfig::nativeDownloadDirectory(homeOnly, u"/cwd"_s).endsWith(u"/QuorvelSend"_s));
    EXPECT_TRUE(AppConfig::nativeLogDirectory(homeOnly, u"/cwd"_s).endsWith(u"/QuorvelSend/logs"_s));
}

TEST(Ids, AreLowercaseHexOfTwiceTheByteCount)
{
    const QRegularExpression hex(u"^[0-9a-f]+$"_s);
    const QString device = quorvel::generateId();
    const QString file = quorvel::generateId(6);
    EXPECT_EQ(device.size(), 16);
    EXPECT_EQ(file.size(), 12);
    EXPECT_TRUE(hex.match(device).hasMatch()) << device.toStdString();
    EXPECT_TRUE(hex.match(file).hasMatch()) << file.toStdString();
    EXPECT_NE(quorvel::generateId(), quorvel::generateId());
    // Random bytes are drawn in batches: ids well past one batch are still each new.
    QSet<QString> seen;
    // The set drops duplicates, so 3000 entries at the end mean that no id came twice. With 8
    // random bytes each, a repeat by chance is far less likely than one in a billion.
    for (int i = 0; i < 3000; ++i) {
        const QString id = quorvel::generateId();
        EXPECT_NE(id, u"0000000000000000"_s);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 3000);
}

TEST(Lan, InterfaceRuleIsAPrefixTest)
{
    // Only the start of the name decides, whatever number or words follow: "wg0" is excluded,
    // while "WireGuard" passes because it does not begin with "wg".
    for (const QString &excluded : {u"utun3"_s, u"wg0"_s, u"PPP adapter"_s, u"tunnel0"_s, u"pdp_ip0"_s, u"awdl0"_s})
        EXPECT_FALSE(quorvel::isLanInterface(excluded)) << excluded.toStdString();
    for (const QString &lan : {u"WireGuard"_s, u"Ethernet 2"_s, u"eth0"_s, u"Wi-Fi"_s, u"en0"_s})
        EXPECT_TRUE(quorvel::isLanInterface(lan)) << lan.toStdString();
}

TEST(Lan, ListingKeepsOrDropsLoopbackAndNeverListsLinkLocal)
{
    const auto hasLoopback = [](const QList<quorvel::LanInterface> &interfaces) {
        return std::any_of(interfaces.cbegin(), interfaces.cend(), [](const quorvel::LanInterface &i) {
            return std::any_of(i.addresses.cbegin(), i.addresses.cend(),
                               [](const QHostAddress &a) { return a.isLoopback(); });
        });
    };
    // The machine running the test needs an IPv4 loopback address for this to hold. The wider list
    // is also the one walked below, so loopback addresses go through the same checks.
    const auto withLoopback = quorvel::listIpv4Interfaces(quorvel::Loopback::include);
    EXPECT_TRUE(hasLoopback(withLoopback));
    EXPECT_FALSE(hasLoopback(quorvel::listIpv4Interfaces(quorvel::Loopback::exclude)));
    for (const auto &interface : withLoopback) {
        for (const QHostAddress &address : interface.addresses) {
            EXPECT_EQ(address.protocol(), QAbstractSocket::IPv4Protocol);
            EXPECT_FALSE(address.isLinkLocal());
        }
    }
}

} // namespace
