#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorvel {

// The user's persistent choices, the device identifier and the promo start counter. Loaded once
// at start-up and written back one key at a time whenever a setter changes a value. Listeners
// of changed() are notified synchronously.
class AppSettings : public QObject
{
    Q_OBJECT

public:
    // Whose transfers are taken without asking: nobody's, only those of devices the user
    // marked trusted (a pinned key, verified with its code), or everyone's. Stored as the
    // "auto_accept" switch (everyone) and "auto_accept_trusted" beside it, so that a stored
    // "auto_accept" true keeps meaning everyone.
    enum class AutoAccept { ask, trustedOnly, everyone };

    // storeFile: an INI file to use instead of the platform's store (the registry on Windows,
    // the per-user config file elsewhere); tests and isolated runs pass one.
    explicit AppSettings(QString storeFile = {}, QObject *parent = nullptr);
    ~AppSettings() override;

    // The store file named by QUORVEL_SETTINGS_FILE, or empty for the platform's store.
    static QString storeFileFromEnvironment();

    // The file of the transfer history kept across runs, beside the settings of that store: for
    // a store file the same name with "-history.json", for the platform's store "history.json"
    // in its folder (the program's data folder where the store is the registry).
    static QString historyFileFor(const QString &storeFile);

    void load();

    bool minimizeToTray() const { return m_minimizeToTray; }
    bool saveMediaToGallery() const { return m_saveMediaToGallery; }
    bool autoAccept() const { return m_autoAccept; }
    AutoAccept autoAcceptMode() const;
    bool errorReports() const { return m_errorReports; }
    QString saveDirectory() const { return m_saveDirectory; }
    QString deviceName() const { return m_deviceName; }
    QString deviceId() const { return m_deviceId; }
    int promoRotation() const { return m_promoRotation; }
    // Whether browsers on the network get the page to send files from.
    bool browserPage() const { return m_browserPage; }
    // Whether the window starts with the user's session, in the tray; off unless asked for.
    bool startWithSystem() const { return m_startWithSystem; }
    // Peers the user added by address, as "host" or "host:port", in the order added.
    QStringList rememberedAddresses() const { return m_rememberedAddresses; }
    // Where the load put a store file it could not parse, before writing a fresh one.
    std::optional<QString> damagedCopy() const { return m_damagedCopy; }

    void setMinimizeToTray(bool on);
    void setAutoAccept(bool on);
    void setAutoAcceptMode(AutoAccept mode);
    void setErrorReports(bool on);
    void setSaveDirectory(const QString &folder);
    void setDeviceName(const QString &name);
    void setRememberedAddresses(const QStringList &addresses);
    void setBrowserPage(bool on);
    void setStartWithSystem(bool on);
    // The window's size, place and state as the window saved them when it was last on the
    // screen named so, and the screen it was last on; empty when none is kept. They change
    // nothing the screens show, so they announce no change.
    QByteArray windowPlacement(const QString &screen) const;
    QString lastWindowScreen() const;
    void setWindowPlacement(const QString &screen, const QByteArray &placement);

signals:
    void changed();

private:
    void setSwitch(bool &field, bool on, const QString &messagePrefix, const QString &key);
    void setText(QString &field, const QString &text, const QString &message, const QString &key);
    // Writes one value; throws MessageError when the store reports a failure.
    void write(const QString &key, const QVariant &value);
    void persist(const QString &key, const QVariant &value);
    void replaceDamagedFile();

    QString m_storeFile;
    std::unique_ptr<QSettings> m_prefs;

    bool m_minimizeToTray = false;
    bool m_saveMediaToGallery = true;
    bool m_autoAccept = false;
    bool m_autoAcceptTrusted = false;
    bool m_errorReports = true;
    QString m_saveDirectory;
    QString m_deviceName;
    QString m_deviceId;
    int m_promoRotation = 0;
    bool m_browserPage = true;
    bool m_startWithSystem = false;
    QStringList m_rememberedAddresses;
    std::optional<QString> m_damagedCopy;
};

} // namespace quorvel
