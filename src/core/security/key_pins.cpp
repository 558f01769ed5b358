/*
 * Keeps a map of pinned keys in step with a JSON file that another process may rewrite. Lookups
 * call refresh(), which reads the file again when its existence, size or modification time differs
 * from the stamp of the last read. Changes go through update(), which reads whatever the stamp
 * says, lets a callback edit the map, and writes and signals when the callback reports a change.
 * Both paths share m_pins and m_readStamp, and lookups hand out copies because the next read
 * empties the map.
 */
#include "core/security/key_pins.h"

#include "core/logging/app_log.h"
#include "core/security/fingerprint.h"
#include "core/util/durable_file.h"
#include "core/util/json_text.h"
#include "core/util/message_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"security"_s);

constexpr int lockWaitMs = 10'000;

std::optional<KeyPin> pinFromJson(const QString &deviceId, const Json &entry)
{
    if (deviceId.isEmpty() || !entry.is_object())
        return std::nullopt;
    const auto fingerprint = entry.find("fingerprint");
    if (fingerprint == entry.end() || !fingerprint->is_string())
        return std::nullopt;
    KeyPin pin{deviceId, QByteArray::fromStdString(fingerprint->get<std::string>())};
    if (!isFingerprint(pin.fingerprint))
        return std::nullopt;
    // A flag that is missing or not a boolean counts as false, so "trusted": "true", a string,
    // grants nothing.
    const auto flag = [&entry](const char *name) {
        const auto value = entry.find(name);
        return value != entry.end() && value->is_boolean() && value->get<bool>();
    };
    pin.verified = flag("verified");
    pin.trusted = flag("trusted");
    return pin;
}

} // namespace

KeyPins::KeyPins(QString path, QObject *parent) : QObject(parent), m_path(std::move(path))
{
    refresh();
}

KeyPins::Stamp KeyPins::stampNow() const
{
    // A new QFileInfo for each stamp, since one kept between calls would answer from its cache.
    const QFileInfo info(m_path);
    if (!info.exists())
        return {};
    return {true, info.size(), info.lastModified()};
}

void KeyPins::refresh()
{
    if (m_readStamp && *m_readStamp == stampNow())
        return;
    read();
}

void KeyPins::read()
{
    // Stamped before the reading: if the file changes in between, the stamp is older than the
    // contents and the next lookup reads again. It also stands when reading fails, so lookups do
    // not repeat the warning until the file changes.
    m_readStamp = stampNow();
    // Emptied before anything can fail, so each early return below means no pins rather than old
    // ones.
    m_pins.clear();
    if (!m_readStamp->exists)
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        logger.warning(u"Закреплённые ключи устройств не прочитаны: все устройства будут как новые"_s, file.errorString());
        return;
    }
    const std::optional<Json> document = parseJson(file.readAll());
    const Json *devices = nullptr;
    if (document && document->is_object()) {
        const auto found = document->find("devices");
        if (found != document->end() && found->is_object())
            devices = &*found;
    }
    if (devices == nullptr) {
        logger.warning(u"Файл закреплённых ключей повреждён: все устройства будут как новые"_s,
                       QDir::toNativeSeparators(m_path));
        return;
    }
    int skipped = 0;
    for (const auto &[id, entry] : devices->items()) {
        const QString deviceId = fromUtf8(id);
        if (std::optional<KeyPin> pin = pinFromJson(deviceId, entry))
            m_pins.insert(deviceId, *pin);
        else
            ++skipped;
    }
    if (skipped > 0)
        logger.warning(u"В файле закреплённых ключей пропущено повреждённых записей: %1"_s.arg(skipped));
}

void KeyPins::write()
{
    // An explicit object, because a default Json is null: after the last pin is forgotten, read()
    // would take "devices": null for a damaged file.
    Json devices = Json::object();
    for (const KeyPin &pin : std::as_const(m_pins)) {
        devices[toUtf8(pin.deviceId)] = Json{
            {"fingerprint", pin.fingerprint.toStdString()}, {"verified", pin.verified}, {"trusted", pin.trusted}};
    }
    const Json document = {{"devices", devices}};
    try {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        replaceFileDurably(m_path, m_path + u".tmp"_s, toJsonBytes(document) + '\n');
        // Stamped after the replacement, so that this object's own write does not look like
        // another copy's.
        m_readStamp = stampNow();
    } catch (const MessageError &error) {
        // The next lookup must not take the old file for news and drop this change.
        m_readStamp = stampNow();
        logger.warning(u"Закреплённые ключи устройств не сохранены"_s, error.message());
    }
}

bool KeyPins::update(const QString &deviceId, const std::function<bool(QMap<QString, KeyPin> &)> &change)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QLockFile lock(m_path + u".lock"_s);
    lock.tryLock(lockWaitMs);
    // What another copy wrote counts, even when the file's stamp looks the same.
    read();
    // The callback edits the map just read from the file. When it returns false, the file and its
    // stamp stay as they are and no signal goes out.
    if (!change(m_pins))
        return false;
    write();
    emit changed(deviceId);
    return true;
}

// Compares the whole text, so the 16-digit short form of a pinned key gives changed, not same.
PinCheck KeyPins::check(const QString &deviceId, QByteArrayView fingerprint)
{
    refresh();
    const auto found = m_pins.constFind(deviceId);
    if (found == m_pins.cend())
        return PinCheck::firstContact;
    return found->fingerprint == fingerprint ? PinCheck::same : PinCheck::changed;
}

PinCheck KeyPins::checkPlain(const QString &deviceId)
{
    refresh();
    return m_pins.contains(deviceId) ? PinCheck::downgrade : PinCheck::plainAsBefore;
}

std::optional<KeyPin> KeyPins::pinOf(const QString &deviceId)
{
    refresh();
    const auto found = m_pins.constFind(deviceId);
    if (found == m_pins.cend())
        return std::nullopt;
    return *found;
}

QList<KeyPin> KeyPins::pins()
{
    refresh();
    return m_pins.values();
}

bool KeyPins::pin(const QString &deviceId, QByteArrayView fingerprint)
{
    if (deviceId.isEmpty() || !isFingerprint(fingerprint))
        return false;
    // Pinning the same key again keeps its flags and writes nothing, yet pin() returns true: the
    // result says that the arguments were accepted, not that anything changed.
    update(deviceId, [&](QMap<QString, KeyPin> &pins) {
        const auto found = pins.constFind(deviceId);
        if (found != pins.cend() && found->fingerprint == fingerprint)
            return false;
        pins.insert(deviceId, KeyPin{deviceId, fingerprint.toByteArray()});
        return true;
    });
    return true;
}

bool KeyPins::forget(const QString &deviceId)
{
    return update(deviceId, [&](QMap<QString, KeyPin> &pins) { return pins.remove(deviceId) > 0; });
}

bool KeyPins::markVerified(const QString &deviceId, bool verified)
{
    return setFlag(deviceId, &KeyPin::verified, verified);
}

bool KeyPins::markTrusted(const QString &deviceId, bool trusted)
{
    return setFlag(deviceId, &KeyPin::trusted, trusted);
}

bool KeyPins::setFlag(const QString &deviceId, bool KeyPin::*flag, bool value)
{
    // Kept apart from the result of update(), which is false both for an unknown id and for a flag
    // that already has the value. Marking a pinned device trusted twice returns true both times,
    // but writes once.
    bool pinned = false;
    update(deviceId, [&](QMap<QString, KeyPin> &pins) {
        const auto found = pins.find(deviceId);
        pinned = found != pins.end();
        if (!pinned || (*found).*flag == value)
            return false;
        (*found).*flag = value;
        return true;
    });
    return pinned;
}

} // namespace quorvel
