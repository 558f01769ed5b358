/*
 * Works out the program's settings from the environment, the saved device name and the platform.
 * Small helpers read and parse variables, and the public getters put a default, a range or an
 * order of preference on top. The folder rules take the environment and current directory as
 * arguments, so they can be run with made-up values; the getters feed them the real ones. The data
 * folder and the key files in it are derived from the log folder, so changing that one moves them
 * all. The saved name is the only state kept between calls.
 */
#include "core/config/app_config.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel {

// Empty until other code fills it; deviceName() reads it on each call.
std::optional<QString> AppConfig::userDeviceName;

namespace {

constexpr qint64 defaultHttpPort = 53317;
constexpr qint64 defaultDiscoveryPort = 53318;
const QString appFolder = u"QuorvelSend"_s;

QProcessEnvironment environment()
{
    return QProcessEnvironment::systemEnvironment();
}

// The fallback covers both an unset variable and text that is no integer. Hexadecimal works too:
// "0xD045" gives 53317.
qint64 envPort(const char *variable, qint64 fallback)
{
    const QString name = QString::fromLatin1(variable);
    const QProcessEnvironment env = environment();
    if (!env.contains(name))
        return fallback;
    return AppConfig::parseEnvInt(env.value(name)).value_or(fallback);
}

// A variable that is set but blank counts as unset here, unlike in firstSet(), where being set is
// enough.
std::optional<QString> envText(const QString &name)
{
    const QString value = environment().value(name).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// The first variable of the chain that is set, even to an empty value.
std::optional<QString> firstSet(const QProcessEnvironment &env, const QStringList &names)
{
    for (const QString &name : names) {
        if (env.contains(name))
            return env.value(name);
    }
    return std::nullopt;
}

// The backslash is written out and not taken from the platform, so the Windows rules give the same
// path wherever they run.
QString joinWindows(const QString &base, const QStringList &tail)
{
    return (QStringList{base} + tail).join(u'\\');
}

QString joinNative(const QString &base, const QStringList &tail)
{
    return (QStringList{base} + tail).join(u'/');
}

} // namespace

// Takes an optional sign, then an optional 0x, then digits only: " -0x10 " gives -16, while "12a"
// and a bare "0x" give nothing.
std::optional<qint64> AppConfig::parseEnvInt(const QString &value)
{
    QString text = value.trimmed();
    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.startsWith(u'-');
        text.remove(0, 1);
    }
    int base = 10;
    if (text.startsWith(u"0x"_s, Qt::CaseInsensitive)) {
        base = 16;
        text.remove(0, 2);
    }
    // Checked by hand because toLongLong() accepts a sign of its own: without this, "+-5" would
    // lose its plus above and then pass as -5.
    const auto isDigit = [base](QChar c) {
        if (c >= u'0' && c <= u'9')
            return true;
        const QChar lower = c.toLower();
        return base == 16 && lower >= u'a' && lower <= u'f';
    };
    if (text.isEmpty() || !std::all_of(text.cbegin(), text.cend(), isDigit))
        return std::nullopt;
    bool ok = false;
    // The magnitude is parsed without its sign and is at most 9223372036854775807, so negating it
    // cannot overflow. Anything larger gives nothing.
    const qint64 magnitude = text.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    return negative ? -magnitude : magnitude;
}

// Only "1" and "true", in any letter case, switch a flag on. An unset variable arrives as an empty
// string and means off.
bool AppConfig::parseFlag(const QString &value)
{
    const QString text = value.trimmed();
    return text == u"1"_s || text.toLower() == u"true"_s;
}

qint64 AppConfig::httpPort()
{
    return envPort("QUORVEL_HTTP_PORT", defaultHttpPort);
}

qint64 AppConfig::discoveryPort()
{
    return envPort("QUORVEL_DISCOVERY_PORT", defaultDiscoveryPort);
}

std::optional<QString> AppConfig::deviceIdOverride()
{
    return envText(u"QUORVEL_DEVICE_ID"_s);
}

bool AppConfig::forceUnicastDiscovery()
{
    return parseFlag(environment().value(u"QUORVEL_FORCE_UNICAST"_s));
}

std::optional<qint64> AppConfig::stallSecondsOverride()
{
    const std::optional<qint64> seconds = parseEnvInt(environment().value(u"QUORVEL_STALL_SECONDS"_s));
    // Values out of range are dropped, not clamped: 0 and 3601 both give nothing, just like an
    // unset variable, whose empty text does not parse.
    if (!seconds || *seconds < 1 || *seconds > 3600)
        return std::nullopt;
    return seconds;
}

// The environment wins over the saved name, and the saved name over the host name. A saved name of
// blanks only is passed over.
QString AppConfig::deviceName()
{
    if (const auto fromEnv = envText(u"QUORVEL_DEVICE_NAME"_s))
        return *fromEnv;
    if (userDeviceName) {
        const QString saved = userDeviceName->trimmed();
        if (!saved.isEmpty())
            return saved;
    }
    return autoDeviceName();
}

QString AppConfig::autoDeviceName()
{
#if defined(Q_OS_WIN)
    const QString fallback = u"Windows PC"_s;
#elif defined(Q_OS_MACOS)
    const QString fallback = u"Mac"_s;
#elif defined(Q_OS_LINUX)
    const QString fallback = u"Linux PC"_s;
#else
    const QString fallback = u"PC"_s;
#endif
    return autoDeviceNameFrom(QSysInfo::machineHostName(), fallback);
}

// "localhost" in any letter case says nothing about the device, so it is replaced just like an
// empty host name.
QString AppConfig::autoDeviceNameFrom(const QString &hostName, const QString &fallback)
{
    const QString name = hostName.trimmed();
    if (name.isEmpty() || name.toLower() == u"localhost"_s)
        return fallback;
    return name;
}

std::optional<QString> AppConfig::reportHost()
{
    return envText(u"QUORVEL_REPORT_HOST"_s);
}

std::optional<QString> AppConfig::siteHost()
{
    return envText(u"QUORVEL_SITE_HOST"_s);
}

QString AppConfig::osTag()
{
#if defined(Q_OS_WIN)
    return u"windows"_s;
#elif defined(Q_OS_MACOS)
    return u"macos"_s;
#else
    return u"linux"_s;
#endif
}

// With USERPROFILE at C:\Users\a this gives C:\Users\a\Downloads\QuorvelSend. The current
// directory serves only when neither variable is set.
QString AppConfig::windowsDownloadDirectory(const QProcessEnvironment &env, const QString &currentDir)
{
    const QString base = firstSet(env, {u"USERPROFILE"_s, u"HOME"_s}).value_or(currentDir);
    return joinWindows(base, {u"Downloads"_s, appFolder});
}

QString AppConfig::windowsLogDirectory(const QProcessEnvironment &env, const QString &currentDir)
{
    const QString base = firstSet(env, {u"LOCALAPPDATA"_s, u"HOME"_s}).value_or(currentDir);
    return joinWindows(base, {appFolder, u"logs"_s});
}

// Elsewhere the same variables are asked in the same order, but a chain that ends in HOME
// uses the desktop's own folders, which Qt derives from HOME and the XDG settings.
QString AppConfig::nativeDownloadDirectory(const QProcessEnvironment &env, const QString &currentDir)
{
    if (env.contains(u"USERPROFILE"_s))
        return joinNative(env.value(u"USERPROFILE"_s), {u"Downloads"_s, appFolder});
    if (!env.contains(u"HOME"_s))
        return joinNative(currentDir, {u"Downloads"_s, appFolder});
    // Qt returns an empty string when it cannot determine the folder. The substitute leaves out
    // the program's own folder, which is added once below for both cases.
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloads.isEmpty())
        downloads = joinNative(env.value(u"HOME"_s), {u"Downloads"_s});
    return joinNative(downloads, {appFolder});
}

QString AppConfig::nativeLogDirectory(const QProcessEnvironment &env, const QString &currentDir)
{
    if (env.contains(u"LOCALAPPDATA"_s))
        return joinNative(env.value(u"LOCALAPPDATA"_s), {appFolder, u"logs"_s});
    if (!env.contains(u"HOME"_s))
        return joinNative(currentDir, {appFolder, u"logs"_s});
    QString appData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (appData.isEmpty())
        appData = env.value(u"HOME"_s);
    return joinNative(appData, {appFolder, u"logs"_s});
}

QString AppConfig::downloadDirectory()
{
#if defined(Q_OS_WIN)
    // currentPath() uses forward slashes; converting them keeps the joined path from mixing
    // separators.
    return windowsDownloadDirectory(environment(), QDir::toNativeSeparators(QDir::currentPath()));
#else
    return nativeDownloadDirectory(environment(), QDir::currentPath());
#endif
}

QString AppConfig::logDirectory()
{
#if defined(Q_OS_WIN)
    return windowsLogDirectory(environment(), QDir::toNativeSeparators(QDir::currentPath()));
#else
    return nativeLogDirectory(environment(), QDir::currentPath());
#endif
}

// Cuts the last part off the log path: "/home/a/.local/share/QuorvelSend/logs" gives
// "/home/a/.local/share/QuorvelSend". If the log folder gained another level, the key files would
// be looked for in a different place.
QString AppConfig::dataDirectory()
{
    return QFileInfo(logDirectory()).absolutePath();
}

QString AppConfig::deviceKeyFile()
{
    return dataDirectory() + u"/device-key.pem"_s;
}

QString AppConfig::deviceCertificateFile()
{
    return dataDirectory() + u"/device-certificate.pem"_s;
}

QString AppConfig::keyPinsFile()
{
    return dataDirectory() + u"/key-pins.json"_s;
}

} // namespace quorvel
