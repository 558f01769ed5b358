#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace quorvel {

// The key a device was first seen with over TLS, and what the user said of it.
struct KeyPin
{
    QString deviceId;
    QByteArray fingerprint; // see fingerprint.h
    bool verified = false;  // the user compared the code with the device's owner
    bool trusted = false;   // the user lets this device's transfers in without asking

    friend bool operator==(const KeyPin &, const KeyPin &) = default;
};

// What a contact with a device means, measured against its pin.
enum class PinCheck {
    firstContact,  // over TLS, no pin for this id
    same,          // over TLS, the pinned key
    changed,       // over TLS, another key than the pinned one
    plainAsBefore, // without TLS, and none was ever spoken with this id
    downgrade,     // without TLS, from an id that spoke TLS before: someone may pose as it
};

// Device id -> pinned key, in a JSON file of its own in the data folder. A pin exists only for
// a device that spoke TLS with its key, so a pin also says that a plain answer from that id is
// a downgrade. Another copy of the program may change the same file meanwhile (the command line
// beside the window): every change is made on what the file holds at that moment, under a lock,
// and a lookup reads the file again once it changed. An unreadable or damaged file means no
// pins and a line in the log, never a failed start; a file that cannot be written leaves the
// change for this run alone.
class KeyPins : public QObject
{
    Q_OBJECT

public:
    explicit KeyPins(QString path, QObject *parent = nullptr);

    // A contact over TLS with the key of this fingerprint. A text that is not a fingerprint
    // never matches a pin.
    PinCheck check(const QString &deviceId, QByteArrayView fingerprint);
    // A contact without TLS.
    PinCheck checkPlain(const QString &deviceId);

    std::optional<KeyPin> pinOf(const QString &deviceId);
    // Ordered by device id.
    QList<KeyPin> pins();

    // Pins the key; pinning another key than the one pinned replaces it, and what the user
    // said of the old key (verified, trusted) goes with it. False for a text that is not a
    // fingerprint or an empty id.
    bool pin(const QString &deviceId, QByteArrayView fingerprint);
    // The next contact with the id is a first contact again. False when nothing was pinned.
    bool forget(const QString &deviceId);
    // False when nothing is pinned for the id.
    bool markVerified(const QString &deviceId, bool verified = true);
    bool markTrusted(const QString &deviceId, bool trusted = true);

signals:
    // After every change made here, with its device.
    void changed(const QString &deviceId);

private:
    struct Stamp
    {
        bool exists = false;
        qint64 size = 0;
        QDateTime modified;
        friend bool operator==(const Stamp &, const Stamp &) = default;
    };

    Stamp stampNow() const;
    void refresh();
    void read();
    // Applies change to what the file holds now and writes the result back; change says
    // whether it changed anything.
    bool update(const QString &deviceId, const std::function<bool(QMap<QString, KeyPin> &)> &change);
    bool setFlag(const QString &deviceId, bool KeyPin::*flag, bool value);
    void write();

    QString m_path;
    QMap<QString, KeyPin> m_pins;
    std::optional<Stamp> m_readStamp;
};

} // namespace quorvel
