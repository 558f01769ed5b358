/*
 * Joins the transfer service, discovery, remembered devices, history and settings into the state a
 * user interface shows, and announces changes through changed(), noticeAdded() and
 * transferFinished(). init() starts the services in order of dependence, and their signals then
 * come back through queued connections to the handlers here. Incoming requests are refused,
 * accepted or kept in m_pending; finished transfers go to the history and become notices.
 * handleResumed() checks the receiving server again, and shutdown() cuts the subscriptions before
 * it stops the services one after another.
 */
#include "state/app_controller.h"

#include "core/config/app_config.h"
#include "core/logging/app_log.h"
#include "core/reporting/error_reporter.h"
#include "core/util/ids.h"
#include "core/util/lan.h"
#include "core/util/visible_text.h"
#include "state/auto_accept.h"
#include "state/app_settings.h"
#include "state/file_actions.h"
#include "state/history_store.h"
#include "state/remembered_devices.h"
#include "state/shown_names.h"
#include "state/taskbar_alert.h"

#include <QFileInfo>
#include <QPointer>
#include <QStringBuilder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"app"_s);

// For names that come from a peer: control characters are escaped so that they cannot break up a
// log line or a notice.
QString quoted(const QString &peerText)
{
    return u'«' % escapeControlCharacters(peerText) % u'»';
}

} // namespace

AppController::AppController(ErrorReporter &reporter, AppSettings &settings, TaskbarAlert &taskbarAlert,
                             ControllerOptions options, QObject *parent)
    : QObject(parent)
    , m_reporter(reporter)
    , m_settings(settings)
    , m_taskbarAlert(taskbarAlert)
    , m_options(std::move(options))
{
    if (!m_options.revealFolder)
        m_options.revealFolder = revealFile;
    // The history is opened here and not in init(), so earlier transfers are there before any
    // service starts, and also when starting fails.
    if (m_options.historyFile) {
        m_history = std::make_unique<HistoryStore>(*m_options.historyFile);
        showTransfers();
    }
}

AppController::~AppController() = default;

// The first source that has an id wins: the override, then the settings, then a new one. The
// result is cached, so the transfer service, discovery and the remembered devices all work under
// the same id even when it was generated.
QString AppController::selfId()
{
    if (!m_selfId) {
        if (const std::optional<QString> override = AppConfig::deviceIdOverride())
            m_selfId = *override;
        else if (!m_settings.deviceId().isEmpty())
            m_selfId = m_settings.deviceId();
        else
            m_selfId = generateId(); // the settings could not be loaded: an identity for this run only
    }
    return *m_selfId;
}

// An exception from any step ends in m_startupError with m_ready still unset, and changed() goes
// out either way. Steps done before the failure are not undone here, so members such as
// m_transferService may already be set.
void AppController::init()
{
    try {
        const QString id = selfId();
        // A copy, so that the overrides below leave m_options as the caller gave it.
        TransferServiceOptions transferOptions = m_options.transfer;
        // One number of seconds sets both directions: how long a write may stall when sending and
        // how long a request body may stall when receiving.
        if (const std::optional<qint64> stall = AppConfig::stallSecondsOverride()) {
            transferOptions.client.writeStallLimit = std::chrono::seconds(*stall);
            transferOptions.server.http.bodyStallTimeout = std::chrono::seconds(*stall);
        }
        // The journal goes beside the log folder, not into it: logs in /data/logs give
        // /data/receiving.journal.
        if (transferOptions.partialJournal.isEmpty())
            transferOptions.partialJournal = QFileInfo(AppConfig::logDirectory()).absolutePath() + u"/receiving.journal"_s;
        std::unique_ptr<TransferService> transferService =
            m_options.services.makeTransferService(AppConfig::deviceName(), id, transferOptions);

        // An explicit override comes first and is taken without the check for writing; next comes
        // the saved folder if it can be written, and the default serves otherwise.
        QString saveFolder = AppConfig::downloadDirectory();
        const QString saved = m_settings.saveDirectory();
        if (m_options.saveDirectoryOverride) {
            saveFolder = *m_options.saveDirectoryOverride;
        } else if (!saved.isEmpty() && isDirectoryWritable(saved)) {
            saveFolder = saved;
        } else if (!saved.isEmpty()) {
            logger.warning(u"Папка «"_s % saved % u"» недоступна — возвращаемся к умолчанию"_s);
            // The setting is cleared along with the warning, so the next start goes straight to
            // the default folder without repeating the notice.
            m_settings.setSaveDirectory(QString());
            notice({u"Выбранная папка недоступна, файлы снова идут в папку по умолчанию"_s, std::nullopt, true});
        }
        transferService->setSaveDirectory(saveFolder);
        transferService->setBrowserPage(m_settings.browserPage());

        // The service is started while still a local, so a throw here destroys it and leaves
        // m_transferService null. Its port has to be known before discovery is made, since that is
        // the port discovery is given.
        m_httpPort = transferService->start();
        m_transferService = std::move(transferService);
        subscribeToTransfers();

        m_discovery = m_options.services.makeDiscovery(id, AppConfig::deviceName(), m_httpPort, m_options.discovery);
        m_discovery->setCapabilities(m_transferService->capabilities());
        subscribeToDiscovery();
        m_discovery->start();
        m_remembered = std::make_unique<RememberedDevices>(m_settings, id, m_options.rememberedInterval);
        m_subscriptions.append(
            connect(m_remembered.get(), &RememberedDevices::changed, this, &AppController::mergeDevices));
        m_remembered->start();

        m_localAddress = guessLocalAddress();
        // Set only after everything has started; handleResumed() does nothing until then.
        m_ready = true;
        logger.info(u"Приложение готово: «"_s % AppConfig::deviceName() % u"» на "_s % m_localAddress % u':'
                    % QString::number(m_httpPort) % u", папка приёма "_s % saveDirectory());
    } catch (const ServerStartError &error) {
        m_startupError = u"Bad state: "_s % QString::fromUtf8(error.what());
        logger.error(u"Не удалось запустить приложение"_s, m_startupError);
    } catch (const std::exception &error) {
        m_startupError = QString::fromUtf8(error.what());
        logger.error(u"Не удалось запустить приложение"_s, m_startupError);
    }
    emit changed();
}

// The connections are queued, so a handler runs later from this object's event loop and never
// inside the service's own call. Each handle is kept in m_subscriptions, where shutdown() finds it
// to disconnect.
void AppController::subscribeToTransfers()
{
    TransferService *service = m_transferService.get();
    m_subscriptions.append(connect(service, &TransferService::transfersChanged, this,
                                   [this](QList<TransferItem> snapshot) {
                                       m_runSnapshot = std::move(snapshot);
                                       showTransfers();
                                   },
                                   Qt::QueuedConnection));
    m_subscriptions.append(
        connect(service, &TransferService::incomingRequest, this, &AppController::handleIncoming, Qt::QueuedConnection));
    m_subscriptions.append(
        connect(service, &TransferService::itemFinished, this, &AppController::handleFinished, Qt::QueuedConnection));
    m_subscriptions.append(connect(service, &TransferService::incomingWithdrawn, this,
                                   [this](quint64 ticket) {
                                       if (withdrawPending(ticket))
                                           emit changed();
                                   },
                                   Qt::QueuedConnection));
}

void AppController::subscribeToDiscovery()
{
    DeviceDiscovery *discovery = m_discovery.get();
    m_subscriptions.append(connect(discovery, &DeviceDiscovery::devicesChanged, this,
                                   [this](QList<RemoteDevice> devices) {
                                       // Devices pass through shownDevice() once, on arrival, so
                                       // mergeDevices() can copy m_discovered as it stands and has
                                       // to convert only the remembered ones.
                                       for (RemoteDevice &device : devices)
                                           device = shownDevice(std::move(device));
                                       m_discovered = std::move(devices);
                                       mergeDevices();
                                   },
                                   Qt::QueuedConnection));
    m_subscriptions.append(connect(discovery, &DeviceDiscovery::errorReported, this,
                                   &AppController::handleNetworkError, Qt::QueuedConnection));
    m_subscriptions.append(
        connect(discovery, &DeviceDiscovery::onlineChanged, this, &AppController::handleOnline, Qt::QueuedConnection));
}

// Rebuilds the list from both sources each time, so a device missing from both disappears without
// separate removal. If A and B are heard and B and C remembered, the result is A, B, C. Heard
// devices come first, in the order discovery gave.
void AppController::mergeDevices()
{
    QList<RemoteDevice> merged = m_discovered;
    if (m_remembered) {
        const QList<RemoteDevice> remembered = m_remembered->devices();
        for (const RemoteDevice &device : remembered) {
            // Heard both ways: the beacon's entry stays, it carries the port the peer announces.
            const bool heard = std::any_of(merged.cbegin(), merged.cend(),
                                           [&device](const RemoteDevice &d) { return isSameEntry(d, device); });
            // An appended entry takes part in the checks that follow, so two remembered entries
            // for the same device also give one row.
            if (!heard)
                merged.append(shownDevice(device));
        }
    }
    m_devices = std::move(merged);
    emit changed();
}

void AppController::handleNetworkError(const QString &text)
{
    logger.warning(u"Проблема сети: "_s % text);
    m_networkWarning = text;
    emit changed();
}

// Only coming online matters here: the moment is used to send waiting reports and to take back a
// network warning. Going offline leaves the state as it is, and changed() is emitted only if a
// warning was showing.
void AppController::handleOnline(bool online)
{
    if (!online)
        return;
    m_reporter.flushSoon();
    if (m_networkWarning) {
        logger.info(u"Обнаружение восстановлено"_s);
        m_networkWarning.reset();
        emit changed();
    }
}

void AppController::setReceivingPaused(bool paused)
{
    if (m_receivingPaused == paused)
        return;
    m_receivingPaused = paused;
    logger.info(paused ? u"Приём приостановлен"_s : u"Приём возобновлён"_s);
    emit changed();
}

void AppController::trustDevice(const QString &deviceId, const QByteArray &fingerprint)
{
    KeyPins *pins = m_options.transfer.security.pins;
    if (!pins)
        return;
    const std::optional<KeyPin> pin = pins->pinOf(deviceId);
    // The user decided on the key that the request came with. If another key has been pinned
    // since, trusting the device now would cover a key nobody looked at. An empty fingerprint
    // skips the comparison, and so does a device without a pin.
    if (!fingerprint.isEmpty() && pin && pin->fingerprint != fingerprint) {
        logger.warning(u"Устройству "_s % escapeControlCharacters(deviceId)
                       % u" не доверяем: его ключ сменился, пока шёл запрос"_s);
        return;
    }
    // Trust is tried only after the key could be marked as verified; if either step fails, nothing
    // is logged.
    if (pins->markVerified(deviceId) && pins->markTrusted(deviceId))
        logger.info(u"Устройство "_s % escapeControlCharacters(deviceId) % u" отмечено как доверенное"_s);
}

bool AppController::forgetDeviceKey(const QString &deviceId)
{
    KeyPins *pins = m_options.transfer.security.pins;
    if (!pins || !pins->forget(deviceId))
        return false;
    logger.info(u"Ключ устройства "_s % escapeControlCharacters(deviceId) % u" забыт"_s);
    // The device is looked up only for its name. The key is forgotten by now whether or not the
    // device is in the list, and the notice then simply does without a name.
    const auto device = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                     [&deviceId](const RemoteDevice &heard) { return heard.id == deviceId; });
    notice({device == m_devices.cend()
                ? u"Ключ забыт: при следующей отправке запомнится новый"_s
                : QString(u"Ключ устройства "_s % quoted(device->name) % u" забыт: при следующей отправке запомнится новый"_s)});
    return true;
}

bool AppController::hasPinnedKey(const QString &deviceId) const
{
    KeyPins *pins = m_options.transfer.security.pins;
    return pins && pins->pinOf(deviceId).has_value();
}

// The order of the checks is the rule: a pause refuses even a request that would be accepted
// without asking. A ticket is either answered here at once or kept in m_pending with the time it
// was asked, to be answered later.
void AppController::handleIncoming(const IncomingTransferSession &request)
{
    const IncomingTransferSession session = shownSession(request);
    const QString name = quoted(session.peerName);
    if (m_receivingPaused) {
        logger.info(u"Приём приостановлен — запрос от "_s % name % u" отклонён"_s);
        m_transferService->respondToIncoming(session.ticket, false);
        return;
    }
    if (takenWithoutAsking(session, m_settings.autoAcceptMode())) {
        logger.info(u"Принимаем без подтверждения: "_s % QString::number(session.files.size()) % u" файл(ов) от "_s
                    % name);
        m_transferService->respondToIncoming(session.ticket, true);
        m_taskbarAlert.alert(u"идёт приём от "_s % name);
        return;
    }
    m_pending.push_back(session);
    // The steady clock does not jump when the system time is changed, so the age of a request
    // stays right.
    m_askedAt.insert(session.ticket, std::chrono::steady_clock::now());
    m_taskbarAlert.alert(u"запрос на приём от "_s % name);
    emit changed();
}

void AppController::handleFinished(const TransferItem &finished, const SessionTally &tally)
{
    const TransferItem item = shownItem(finished);
    // A large session's first items end after newer ones have pushed them out of the
    // snapshots: this is the only news of them, and the kept history shows them from here on.
    if (m_history && m_history->record(item))
        showTransfersSoon();
    announceFinished(item, tally);
    if (!m_noticesClosed)
        emit transferFinished(item);
}

void AppController::announceFinished(const TransferItem &item, const SessionTally &tally)
{
    const QString &file = item.meta.name;
    const bool incoming = item.direction == TransferDirection::incoming;
    if (item.status == TransferStatus::completed) {
        // No value means that this file gets no notice of its own. A count of 1 names the file,
        // while a count of 5 gives one notice for five files.
        const std::optional<int> count = m_summarizer.summarize(item, tally);
        if (!count)
            return;
        if (incoming) {
            notice({*count == 1 ? QString(u"Файл получен: "_s % file) : QString(u"Принято файлов: "_s % QString::number(*count)),
                    saveDirectory(), false});
        } else {
            notice({*count == 1 ? QString(u"Отправлено: "_s % file) : QString(u"Отправлено файлов: "_s % QString::number(*count)),
                    std::nullopt, false});
        }
        return;
    }
    // Checked before the failure text below, so a transfer the user stopped is not reported as an
    // error.
    if (item.isCancelled()) {
        notice({u"Передача «"_s % file % u"» отменена"_s, std::nullopt, false});
        return;
    }
    // The send client refuses a device whose key is in doubt before anything leaves, and says so
    // in these words; only a pinned key can be in doubt.
    const bool keyRefused = !incoming && item.error && isKeyRefusal(*item.error)
                            && hasPinnedKey(item.peerId);
    notice({u"Ошибка передачи «"_s % file % u"»: "_s % item.error.value_or(u"неизвестная ошибка"_s), std::nullopt,
            true, keyRefused ? std::optional(RefusedKey{item.peerId, item.peerName}) : std::nullopt});
}

// Has the receiving server checked after the program was in the background. It does nothing before
// init() has succeeded or once shutdown has begun, and both can change during the wait, so the
// state is looked at again afterwards.
QCoro::Task<> AppController::handleResumed()
{
    if (!m_transferService || m_shuttingDown || !m_ready)
        co_return;
    logger.debug(u"Вернулись на экран — проверяем сервер приёма"_s);
    m_reporter.flushSoon();

    // The controller may be destroyed while the coroutine is suspended. After co_await no member
    // may be touched until this pointer has been checked.
    const QPointer<AppController> self(this);
    QCoro::Task<bool> checking = m_transferService->ensureRunning();
    const bool running = co_await checking;
    if (!self || m_shuttingDown)
        co_return;

    // The warning stays until a later call finds the server running, which resets it at the end.
    if (!running) {
        m_serverWarning = u"Приём файлов не работает: не удалось открыть порт "_s % QString::number(m_httpPort)
                          % u". Перезапустите приложение."_s;
        emit changed();
        co_return;
    }
    const int port = m_transferService->port();
    logger.debug(u"Сервер приёма жив, порт "_s % QString::number(port));
    // A server that was opened again may have another port. Discovery must be told, or peers would
    // go on being sent to the old one.
    if (port != m_httpPort) {
        logger.warning(u"Порт приёма сменился: "_s % QString::number(m_httpPort) % u" → "_s % QString::number(port));
        m_httpPort = port;
        if (m_discovery)
            m_discovery->setHttpPort(port);
    }
    m_serverWarning.reset();
    emit changed();
}

// Stops the parts one at a time, waiting for the remembered devices and discovery before the
// transfer service is disposed of. The flag is set before the first wait, so a second call returns
// at once, without waiting for the first to finish.
QCoro::Task<> AppController::shutdown()
{
    if (m_shuttingDown)
        co_return;
    m_shuttingDown = true;
    logger.info(u"Остановка приложения"_s);

    // Cut before the services stop, so that signals they emit while stopping no longer call the
    // handlers.
    for (const QMetaObject::Connection &subscription : std::as_const(m_subscriptions))
        disconnect(subscription);
    m_subscriptions.clear();
    logger.debug(u"Подписки отменены"_s);

    const QPointer<AppController> self(this);
    if (m_remembered) {
        QCoro::Task<> stopping = m_remembered->stop();
        co_await stopping;
        if (!self)
            co_return;
    }
    if (m_discovery) {
        QCoro::Task<> disposing = m_discovery->dispose();
        co_await disposing;
        if (!self)
            co_return;
    }
    logger.debug(u"Обнаружение освобождено"_s);
    if (m_transferService)
        m_transferService->dispose();
    logger.debug(u"Сервер и клиент освобождены"_s);
    if (m_history)
        m_history->flush();
    // Set at the very end: until here notices still go out, and from here on notice() and
    // handleFinished() emit nothing to the interface.
    m_noticesClosed = true;
    logger.info(u"Ресурсы освобождены"_s);
}

void AppController::notice(UiNotice notice)
{
    if (!m_noticesClosed)
        emit noticeAdded(notice);
}

// Takes the first address of the first interface that counts as a local network, in the order they
// are listed. Every such interface must have at least one address, as first() needs a list that is
// not empty. With no match the loopback address stands in.
QString AppController::guessLocalAddress()
{
    for (const LanInterface &interface : listIpv4Interfaces(Loopback::exclude)) {
        if (isLanInterface(interface.name))
            return interface.addresses.first().toString();
    }
    return u"127.0.0.1"_s;
}

} // namespace quorvel
