#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <optional>

namespace quorvel {

// Ports, folders and the device's name. Every getter reads the process environment when it
// is called, so a changed variable takes effect on the next call.
class AppConfig
{
public:
    AppConfig() = delete;

    static qint64 httpPort();
    static qint64 discoveryPort();
    static std::optional<QString> deviceIdOverride();
    static bool forceUnicastDiscovery();
    // How long a transfer may stand still before it is given up, from "QUORVEL_STALL_SECONDS"
    // (1 to 3600) for slow links and tests; nothing when unset or out of range.
    static std::optional<qint64> stallSecondsOverride();

    static QString deviceName();
    static QString autoDeviceName();

    static QString downloadDirectory();
    static QString logDirectory();
    // The folder the log's folder is in: what the program keeps of its own beyond the settings.
    static QString dataDirectory();
    // In the data folder: this device's private key and certificate, and the keys of peers.
    static QString deviceKeyFile();
    static QString deviceCertificateFile();
    static QString keyPinsFile();

    // The hosts of the maker's report service and web site: settings without a default.
    static std::optional<QString> reportHost();
    static std::optional<QString> siteHost();

    // The operating-system tag sent in beacons and in the information answer.
    static QString osTag();

    // The name the user saved in the settings; copied in at start-up and after every rename.
    static std::optional<QString> userDeviceName;

    // The rules behind the getters, as pure functions of their inputs.
    static std::optional<qint64> parseEnvInt(const QString &value);
    static bool parseFlag(const QString &value);
    static QString autoDeviceNameFrom(const QString &hostName, const QString &fallback);
    static QString windowsDownloadDirectory(const QProcessEnvironment &env, const QString &currentDir);
    static QString windowsLogDirectory(const QProcessEnvironment &env, const QString &currentDir);
    static QString nativeDownloadDirectory(const QProcessEnvironment &env, const QString &currentDir);
    static QString nativeLogDirectory(const QProcessEnvironment &env, const QString &currentDir);
};

} // namespace quorvel
