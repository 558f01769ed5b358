/*
 * Keeps the user's choices in fields and mirrors them to a QSettings store. load fills the fields
 * key by key, replaces a damaged INI file, then makes sure of a device id and advances the start
 * counter. After that the setters share one path: compare, change the field, announce, log,
 * persist. A failed save is logged and the new value stays in force for the run. Until load has
 * opened the store, setters change the fields alone.
 */
#include "state/app_settings.h"

#include "core/config/app_config.h"
#include "core/logging/app_log.h"
#include "core/util/ids.h"
#include "core/util/json_text.h"
#include "core/util/message_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"settings"_s);
// The start counter wraps here, so it stays within 0 to 999999.
constexpr int promoCycle = 1'000'000;

QString statusText(QSettings::Status status)
{
    return status == QSettings::AccessError ? u"нет доступа к хранилищу настроек"_s
                                            : u"хранилище настроек повреждено"_s;
}

QString onOff(bool on)
{
    return on ? u"включена"_s : u"выключена"_s;
}

QString trueFalse(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

// Typed reads: an absent key gives the default, a value of another type is an error. Stores
// that keep everything as text (INI files, the registry) give "true"/"false" and digits.
bool readBool(const QSettings &prefs, const QString &key, bool fallback)
{
    const QVariant value = prefs.value(key);
    if (!value.isValid())
        return fallback;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Any type but text leaves this empty and so ends in the error: a stored number 1 is refused,
    // and so are the texts "1" and "True".
    const QString text = value.typeId() == QMetaType::QString ? value.toString() : QString();
    if (text == u"true"_s || text == u"false"_s)
        return text == u"true"_s;
    throw MessageError(u"«%1» не логическое значение"_s.arg(key));
}

QString readString(const QSettings &prefs, const QString &key)
{
    const QVariant value = prefs.value(key);
    if (!value.isValid())
        return QString();
    if (value.typeId() != QMetaType::QString)
        throw MessageError(u"«%1» не строка"_s.arg(key));
    return value.toString();
}

int readInt(const QSettings &prefs, const QString &key)
{
    const QVariant value = prefs.value(key);
    if (!value.isValid())
        return 0;
    bool ok = false;
    // Text must be a number as a whole: "12" gives 12, while "12a" clears ok.
    const qlonglong number = value.typeId() == QMetaType::QString ? value.toString().toLongLong(&ok) : value.toLongLong(&ok);
    // A boolean converts to a number without complaint, so it has to be refused by its type.
    if (!ok || value.typeId() == QMetaType::Bool)
        throw MessageError(u"«%1» не целое число"_s.arg(key));
    // The remainder is taken twice because that of a negative number is negative: -1 gives -1,
    // then 999999, while 1000005 gives 5. Reducing first also keeps the sum from overflowing and
    // the result within int.
    return static_cast<int>(((number % promoCycle) + promoCycle) % promoCycle);
}

// A JSON array of texts in one string value: a plain list would come back from an INI file as
// a single string when it holds one entry.
QStringList readTextList(const QSettings &prefs, const QString &key)
{
    const QString stored = readString(prefs, key);
    // An absent key and an empty text both mean no entries; text that is there but is no JSON
    // array is an error.
    if (stored.isEmpty())
        return {};
    const std::optional<Json> parsed = parseJson(stored.toUtf8());
    if (!parsed || !parsed->is_array())
        throw MessageError(u"«%1» не список"_s.arg(key));
    QStringList texts;
    for (const Json &entry : *parsed) {
        // An entry of another type is passed over without losing the rest: ["a", 5] gives just
        // "a".
        if (entry.is_string())
            texts.append(fromUtf8(entry.get<std::string>()));
    }
    return texts;
}

// The counterpart of readTextList. An empty list is stored as an empty array, which reads back as
// no entries.
QString textListValue(const QStringList &texts)
{
    Json array = Json::array();
    for (const QString &text : texts)
        array.push_back(toUtf8(text));
    return QString::fromUtf8(toJsonBytes(array));
}

} // namespace

AppSettings::AppSettings(QString storeFile, QObject *parent) : QObject(parent), m_storeFile(std::move(storeFile)) {}

AppSettings::~AppSettings() = default;

QString AppSettings::storeFileFromEnvironment()
{
    // An unset variable and one of blanks alone both come out empty, which selects the platform's
    // store.
    return qEnvironmentVariable("QUORVEL_SETTINGS_FILE").trimmed();
}

QString AppSettings::historyFileFor(const QString &storeFile)
{
    if (!storeFile.isEmpty()) {
        const QFileInfo store(storeFile);
        // Just the last suffix is dropped: "my.store.ini" gives "my.store-history.json" in the
        // same folder.
        return store.dir().filePath(store.completeBaseName() + u"-history.json"_s);
    }
#if defined(Q_OS_WIN)
    return QDir(AppConfig::dataDirectory()).filePath(u"history.json"_s);
#else
    // Opened just to learn where the platform keeps its file; no value is read or written through
    // it.
    const QSettings platformStore(u"QuorvelSend"_s, u"QuorvelSend"_s);
    return QFileInfo(platformStore.fileName()).dir().filePath(u"history.json"_s);
#endif
}

// The order matters: the fields must be read before a damaged file is replaced, since they fill
// the fresh one, and the id and counter are written last so that they land in the store that
// stays. Listeners are told once, at the end, not for each key.
void AppSettings::load()
{
    m_damagedCopy.reset();
    m_prefs = m_storeFile.isEmpty() ? std::make_unique<QSettings>(u"QuorvelSend"_s, u"QuorvelSend"_s)
                                    : std::make_unique<QSettings>(m_storeFile, QSettings::IniFormat);
    const QSettings::Status status = m_prefs->status();
    if (status == QSettings::AccessError) {
        // Whether the user allowed reports cannot be known; sending them anyway would be worse
        // than missing a few.
        m_errorReports = false;
        logger.warning(u"Не удалось прочитать настройки, берём значения по умолчанию"_s, statusText(status));
        emit changed();
        // No id is created and the counter is not advanced here. The store object stays, so later
        // setters still try to save.
        return;
    }

    // Each key on its own: one bad value must not cost the user's other choices, above all
    // the opt-out of reports and the identity peers know this device by.
    const auto readKey = [](auto read, auto fallback) {
        // An absent key gets its default inside the read; the fallback here is for a value that is
        // present but unreadable. The two differ for error_reports alone: true when absent, false
        // when unreadable.
        try {
            return read();
        } catch (const std::exception &error) {
            logger.warning(u"Не удалось прочитать настройки, берём значения по умолчанию"_s, QString::fromUtf8(error.what()));
            return fallback;
        }
    };
    const QSettings &prefs = *m_prefs;
    m_minimizeToTray = readKey([&] { return readBool(prefs, u"minimize_to_tray"_s, false); }, false);
    m_saveMediaToGallery = readKey([&] { return readBool(prefs, u"save_media_to_gallery"_s, true); }, true);
    m_autoAccept = readKey([&] { return readBool(prefs, u"auto_accept"_s, false); }, false);
    m_autoAcceptTrusted = readKey([&] { return readBool(prefs, u"auto_accept_trusted"_s, false); }, false);
    // An unreadable switch is no consent: reports stay off until the user turns them on.
    m_errorReports = readKey([&] { return readBool(prefs, u"error_reports"_s, true); }, false);
    m_saveDirectory = readKey([&] { return readString(prefs, u"save_directory"_s); }, QString());
    m_deviceName = readKey([&] { return readString(prefs, u"device_name"_s); }, QString());
    m_deviceId = readKey([&] { return readString(prefs, u"device_id"_s); }, QString());
    m_promoRotation = readKey([&] { return readInt(prefs, u"promo_rotation"_s); }, 0);
    m_browserPage = readKey([&] { return readBool(prefs, u"browser_page"_s, true); }, true);
    m_startWithSystem = readKey([&] { return readBool(prefs, u"start_with_system"_s, false); }, false);
    m_rememberedAddresses = readKey([&] { return readTextList(prefs, u"remembered_devices"_s); }, QStringList());

    // QSettings keeps what it could parse of a damaged file but never writes it again, so
    // nothing would be saved from now on: keep the damaged file for whoever wants to look,
    // and start a fresh one with what was read.
    if (status == QSettings::FormatError && m_prefs->format() == QSettings::IniFormat)
        replaceDamagedFile();

    try {
        if (m_deviceId.isEmpty()) {
            const QString created = generateId();
            // Set before the write, so the run has an identity even when the store refuses it. In
            // that case the exception also skips the counter below.
            m_deviceId = created;
            write(u"device_id"_s, created);
            logger.info(u"Идентификатор устройства создан: %1"_s.arg(m_deviceId));
        }
        // The store holds the next run's number while the field keeps this run's: a run that read
        // 7 stores 8, and one that read 999999 stores 0.
        write(u"promo_rotation"_s, (m_promoRotation + 1) % promoCycle);
    } catch (const std::exception &error) {
        logger.warning(u"Не удалось прочитать настройки, берём значения по умолчанию"_s, QString::fromUtf8(error.what()));
    }
    logger.info(u"Настройки загружены: minimizeToTray=%1, saveMediaToGallery=%2, autoAccept=%3, promoRotation=%4"_s
                    .arg(trueFalse(m_minimizeToTray), trueFalse(m_saveMediaToGallery), trueFalse(m_autoAccept))
                    .arg(m_promoRotation));
    emit changed();
}

// Called from load once the fields are read, and for INI stores alone, since it works by renaming
// the file behind the store.
void AppSettings::replaceDamagedFile()
{
    const QString path = m_prefs->fileName();
    const QString copy = path + u".damaged-"_s + QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    // The old store is let go before its file is moved, so that no object on the damaged content
    // is left beside the one opened on the same path.
    m_prefs.reset();
    if (!QFile::rename(path, copy)) {
        logger.warning(u"Не удалось прочитать настройки, берём значения по умолчанию"_s,
                       u"файл настроек повреждён и не переименован: %1"_s.arg(path));
        // The store is opened again on the damaged file so that m_prefs is not left null for the
        // writes that follow in load; m_damagedCopy stays unset.
        m_prefs = std::make_unique<QSettings>(path, QSettings::IniFormat);
        return;
    }
    m_damagedCopy = copy;
    logger.warning(u"Файл настроек повреждён — он сохранён как %1, записываем новый"_s.arg(copy));
    m_prefs = std::make_unique<QSettings>(path, QSettings::IniFormat);
    // Switches are written even at their defaults. An error_reports that could not be read goes in
    // as false, so that reports stay off in later runs too. The counter is left to load, which
    // writes it next.
    m_prefs->setValue(u"minimize_to_tray"_s, m_minimizeToTray);
    m_prefs->setValue(u"save_media_to_gallery"_s, m_saveMediaToGallery);
    m_prefs->setValue(u"auto_accept"_s, m_autoAccept);
    m_prefs->setValue(u"auto_accept_trusted"_s, m_autoAcceptTrusted);
    m_prefs->setValue(u"error_reports"_s, m_errorReports);
    m_prefs->setValue(u"browser_page"_s, m_browserPage);
    m_prefs->setValue(u"start_with_system"_s, m_startWithSystem);
    // Empty texts and lists are left out, as an absent key reads back as empty.
    if (!m_saveDirectory.isEmpty())
        m_prefs->setValue(u"save_directory"_s, m_saveDirectory);
    if (!m_deviceName.isEmpty())
        m_prefs->setValue(u"device_name"_s, m_deviceName);
    if (!m_deviceId.isEmpty())
        m_prefs->setValue(u"device_id"_s, m_deviceId);
    if (!m_rememberedAddresses.isEmpty())
        m_prefs->setValue(u"remembered_devices"_s, textListValue(m_rememberedAddresses));
    m_prefs->sync();
}

// Needs an open store. The sync forces the value out at once, so that a failure shows in the
// status here and not at some later write.
void AppSettings::write(const QString &key, const QVariant &value)
{
    m_prefs->setValue(key, value);
    m_prefs->sync();
    if (m_prefs->status() != QSettings::NoError)
        throw MessageError(statusText(m_prefs->status()));
}

// The setters' way to the store: before load there is nothing to write to, and a failure ends as a
// warning, so no setter throws because of the disk.
void AppSettings::persist(const QString &key, const QVariant &value)
{
    if (!m_prefs)
        return;
    try {
        write(key, value);
    } catch (const std::exception &error) {
        logger.warning(u"Не удалось сохранить настройку"_s, QString::fromUtf8(error.what()));
    }
}

// The field changes before the signal because listeners run at once and read the new value through
// the getters. An equal value does nothing: no signal, no log line, no write.
void AppSettings::setSwitch(bool &field, bool on, const QString &messagePrefix, const QString &key)
{
    if (field == on)
        return;
    field = on;
    emit changed();
    logger.info(messagePrefix + onOff(on));
    persist(key, on);
}

void AppSettings::setText(QString &field, const QString &text, const QString &message, const QString &key)
{
    // Compared after trimming, so " Desk " over a stored "Desk" counts as no change.
    const QString value = text.trimmed();
    if (field == value)
        return;
    field = value;
    emit changed();
    logger.info(message);
    persist(key, value);
}

void AppSettings::setMinimizeToTray(bool on)
{
    setSwitch(m_minimizeToTray, on, u"Настройка «не закрывать приложение»: "_s, u"minimize_to_tray"_s);
}

void AppSettings::setAutoAccept(bool on)
{
    setSwitch(m_autoAccept, on, u"Настройка «принимать без подтверждения»: "_s, u"auto_accept"_s);
}

AppSettings::AutoAccept AppSettings::autoAcceptMode() const
{
    // The everyone switch wins: with both on, the mode is everyone.
    return m_autoAccept ? AutoAccept::everyone : m_autoAcceptTrusted ? AutoAccept::trustedOnly : AutoAccept::ask;
}

void AppSettings::setAutoAcceptMode(AutoAccept mode)
{
    // The trusted switch first: between the two writes (each tells the listeners) the mode is
    // never one that takes more without asking than the mode left or the mode set.
    setSwitch(m_autoAcceptTrusted, mode == AutoAccept::trustedOnly,
              u"Настройка «принимать без подтверждения от доверенных устройств»: "_s, u"auto_accept_trusted"_s);
    // From everyone to trustedOnly the mode is still everyone after the first write, then
    // trustedOnly. From trustedOnly to everyone it passes through ask.
    setAutoAccept(mode == AutoAccept::everyone);
}

void AppSettings::setErrorReports(bool on)
{
    setSwitch(m_errorReports, on, u"Настройка «отчёты об ошибках»: "_s, u"error_reports"_s);
}

void AppSettings::setBrowserPage(bool on)
{
    setSwitch(m_browserPage, on, u"Настройка «страница для браузеров»: "_s, u"browser_page"_s);
}

void AppSettings::setStartWithSystem(bool on)
{
    setSwitch(m_startWithSystem, on, u"Настройка «запускать вместе с системой»: "_s, u"start_with_system"_s);
}

void AppSettings::setSaveDirectory(const QString &folder)
{
    // Trimmed here as well as in setText because the message is built first: a folder of blanks
    // must be logged as the default one.
    const QString value = folder.trimmed();
    setText(m_saveDirectory, value, u"Папка приёма: %1"_s.arg(value.isEmpty() ? u"по умолчанию"_s : value),
            u"save_directory"_s);
}

void AppSettings::setDeviceName(const QString &name)
{
    const QString value = name.trimmed();
    setText(m_deviceName, value, u"Имя устройства: %1"_s.arg(value.isEmpty() ? u"автоматическое"_s : value),
            u"device_name"_s);
}

void AppSettings::setRememberedAddresses(const QStringList &addresses)
{
    // Order counts: the same addresses in another order are a change and are stored again.
    if (addresses == m_rememberedAddresses)
        return;
    m_rememberedAddresses = addresses;
    emit changed();
    logger.info(u"Устройства по адресу: %1"_s.arg(addresses.isEmpty() ? u"нет"_s : addresses.join(u", "_s)));
    persist(u"remembered_devices"_s, textListValue(addresses));
}

namespace {

// A screen's name may hold "/" and "\\", which a store reads as groups: the key spells it out.
QString placementKey(const QString &screen)
{
    // Each UTF-8 byte becomes two hex digits, so "A/1" gives "window_placement/412f31" and no
    // separator from the name is left in the key.
    return u"window_placement/"_s + QString::fromLatin1(screen.toUtf8().toHex());
}

} // namespace

QByteArray AppSettings::windowPlacement(const QString &screen) const
{
    if (!m_prefs)
        return {};
    // A screen without an entry gives an empty text, which decodes to an empty array, the same
    // answer as before load.
    return QByteArray::fromBase64(m_prefs->value(placementKey(screen)).toString().toLatin1());
}

QString AppSettings::lastWindowScreen() const
{
    return m_prefs ? m_prefs->value(u"window_screen"_s).toString() : QString();
}

void AppSettings::setWindowPlacement(const QString &screen, const QByteArray &placement)
{
    // Base64 keeps the bytes whole in a store that holds text. The screen's name follows its
    // placement, so the last screen is not named before its placement has been handed to the
    // store.
    persist(placementKey(screen), QString::fromLatin1(placement.toBase64()));
    persist(u"window_screen"_s, screen);
}

} // namespace quorvel
