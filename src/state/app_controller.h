#pragma once

#include "core/discovery/address_probe.h"
#include "core/models/device.h"
#include "core/models/transfer.h"
#include "state/app_services.h"
#include "state/transfer_changes.h"
#include "state/transfer_summary.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class AppSettings;
class ErrorReporter;
class HistoryStore;
class RememberedDevices;
class TaskbarAlert;

// A device the sender refused to send to because of its key: another key than the one
// pinned, or no encryption where it encrypted before.
struct RefusedKey
{
    QString deviceId;
    QString deviceName;

    friend bool operator==(const RefusedKey &, const RefusedKey &) = default;
};

// A short notice for the user. With a folder it offers to open that folder; with a refused key,
// to forget that key.
struct UiNotice
{
    QString message;
    std::optional<QString> folder = std::nullopt;
    bool isError = false;
    std::optional<RefusedKey> refusedKey = std::nullopt;

    friend bool operator==(const UiNotice &, const UiNotice &) = default;
};

enum class AppSection { send, receive, history, settings };

struct ControllerOptions
{
    AppServices services = {};
    TransferServiceOptions transfer = {};
    DiscoveryTimings discovery = {};
    // A save folder for this run only, used instead of the one in the settings.
    std::optional<QString> saveDirectoryOverride = std::nullopt;
    // How often the devices added by address are asked again.
    std::chrono::milliseconds rememberedInterval = std::chrono::seconds(10);
    // Opens a folder in the file manager.
    std::function<void(const QString &)> revealFolder;
    // The file that keeps the finished transfers from one run to the next (the window's);
    // without one the history holds this run's alone, as the command line's does.
    std::optional<QString> historyFile = std::nullopt;
    // How long a request is on screen before an answer to it counts: what is typed or clicked
    // sooner was meant for what was there before, or given before anyone could read it.
    std::chrono::milliseconds answerDelay = std::chrono::seconds(1);
};

// The one object between the screens (or the command line) and the services: starts them,
// keeps what the screens show, turns events into notices and carries out every action.
//
// changed() is emitted synchronously after every change but those of the transfers, which
// transfersChanged() tells item by item; noticeAdded() must be connected queued, like every
// stream of the services.
class AppController : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype selectionLimit = 5000;

    AppController(ErrorReporter &reporter, AppSettings &settings, TaskbarAlert &taskbarAlert,
                  ControllerOptions options = {}, QObject *parent = nullptr);
    ~AppController() override;

    // Start-up: the transfer service, then discovery with the port actually bound. A failure
    // ends in startupError.
    void init();
    // Stops everything, once; later calls do nothing.
    QCoro::Task<> shutdown();
    // The application came back to the foreground: make sure the receive server still runs.
    QCoro::Task<> handleResumed();

    QString selfId();
    bool isReady() const { return m_ready; }
    bool isShuttingDown() const { return m_shuttingDown; }
    const std::optional<QString> &startupError() const { return m_startupError; }
    const std::optional<QString> &networkWarning() const { return m_networkWarning; }
    const std::optional<QString> &serverWarning() const { return m_serverWarning; }
    int httpPort() const { return m_httpPort; }
    const QString &localAddress() const { return m_localAddress; }
    QString saveDirectory() const;
    std::chrono::milliseconds answerDelay() const { return m_options.answerDelay; }

    const QList<RemoteDevice> &devices() const { return m_devices; }
    // The devices as discovery alone hears them, without those added by address.
    const QList<RemoteDevice> &discoveredDevices() const { return m_discovered; }
    bool isAddedByAddress(const RemoteDevice &device) const;
    // Nothing before init, or when start-up failed.
    const RememberedDevices *rememberedDevices() const { return m_remembered.get(); }
    const DeviceDiscovery *discovery() const { return m_discovery.get(); }
    const QList<TransferItem> &transfers() const { return m_transfers; }
    QList<TransferItem> activeTransfers() const;
    QList<TransferItem> history() const;
    // Whether the history outlives the run, and how many items it keeps then.
    bool keepsHistory() const { return m_history != nullptr; }
    static qsizetype keptHistoryItems();
    const QList<OutgoingFile> &selectedFiles() const { return m_selection; }
    bool hasSelection() const { return !m_selection.isEmpty(); }
    bool isScanning() const { return m_scanning; }
    std::optional<RemoteDevice> selectedDevice() const;
    bool canSend() const { return selectedDevice().has_value() && hasSelection(); }
    std::optional<IncomingTransferSession> pendingIncoming() const;
    // Whether this very request still waits for an answer: not answered, not withdrawn, and not
    // replaced by a newer request of its session (which has its own place in the queue).
    bool isPendingIncoming(const IncomingTransferSession &request) const;
    // When the receive server declines this waiting request by itself, unanswered: a time on
    // the monotonic clock; nothing for a request not waiting.
    std::optional<std::chrono::steady_clock::time_point> declinesAt(const IncomingTransferSession &request) const;

    // Adds the files found at paths to the selection, up to limit files in it (one send's
    // worth for the window; the command line, which sends a large set in parts, gives more).
    QCoro::Task<> addFiles(QStringList paths, qsizetype limit = selectionLimit);
    void removeFile(const OutgoingFile &file);
    void removeFolder(const QString &folder);
    void clearSelection();
    void selectDevice(const RemoteDevice &device);
    void sendSelection();
    // The session's identifier, or nothing when nothing was sent.
    std::optional<QString> sendSelectionTo(const RemoteDevice &device);
    // Sends files as one session, leaving the selection as it is; the session's identifier, or
    // nothing when nothing was sent.
    std::optional<QString> sendFilesTo(const QList<OutgoingFile> &files, const RemoteDevice &device);
    // Answers this very request, as it was shown; whether the answer counted. Nothing happens
    // when it is no longer pending (answered, withdrawn because it went unanswered too long, or
    // replaced by a newer request of its session, which is asked about on its own). A request
    // the service withdrew before the controller heard of it stays pending until that news
    // comes, a moment later, and takes no answer meanwhile.
    bool respondToIncoming(const IncomingTransferSession &request, bool accept);
    // While paused, every request is answered no at once, whatever the settings; the sender
    // is told it was declined.
    void setReceivingPaused(bool paused);
    bool isReceivingPaused() const { return m_receivingPaused; }
    // The user compared the code with the device's owner and lets its transfers in without
    // asking where the settings allow that for trusted devices. Only a pinned key can be trusted;
    // with a fingerprint, only when the key pinned is that one (the code compared was its code).
    void trustDevice(const QString &deviceId, const QByteArray &fingerprint = {});
    // The device's next contact is a first contact again: its key is pinned anew, and the
    // verification and the trust go with the old one. False when no key was pinned for it.
    bool forgetDeviceKey(const QString &deviceId);
    // Whether a key is pinned for the device, which can then be forgotten.
    bool hasPinnedKey(const QString &deviceId) const;
    void cancelTransfer(const TransferItem &item);
    // Opens the folder the item's file was saved in while it is there (also after a restart
    // and a change of the save folder), else the save folder.
    void revealTransfer(const TransferItem &item);
    // A download from a share by link ended: it goes into the history beside the transfers,
    // sent to the browser at address peer, whole or broken off.
    void noteSharedDownload(const QString &name, qint64 bytes, bool whole, const QString &peer);
    // Empties the history, the kept items and this run's finished ones alike; what is under
    // way stays, and goes into the history when it ends.
    void clearHistory();
    void openDownloadsFolder();
    void changeDeviceName(const QString &name);
    bool changeSaveDirectory(const QString &path);
    void changeErrorReports(bool enabled);
    void dismissNetworkWarning();
    // Asks the peer at text ("host[:port]"); on an answer it is listed, kept for later runs and
    // chosen. Nothing on success, else what failed, in words for the user.
    QCoro::Task<std::optional<QString>> addDeviceByAddress(QString text);
    // The full outcome of one probe of text, for the network check; nothing is remembered.
    QCoro::Task<std::optional<addressprobe::ProbeResult>> checkAddress(QString text);
    void forgetDevice(const RemoteDevice &device);

signals:
    void changed();
    // transfers() now holds the new list; the changes say how it differs from the one before.
    void transfersChanged(const quorvel::TransferChanges &changes);
    void noticeAdded(const quorvel::UiNotice &notice);
    // Every item that completed or failed, after its notice; connect queued. (Declined items
    // show in the transfers instead.)
    void transferFinished(const quorvel::TransferItem &item);

private:
    void subscribeToTransfers();
    // Shows the service's last snapshot with the kept history after it, and keeps what of the
    // run has finished.
    void showTransfers();
    // The same once the events waiting now are handled: many items end in one go.
    void showTransfersSoon();
    void subscribeToDiscovery();
    void handleIncoming(const IncomingTransferSession &session);
    void handleFinished(const TransferItem &item, const SessionTally &tally);
    // Takes the request with that ticket off the pending queue; false when it was not there.
    bool withdrawPending(quint64 ticket);
    // Takes that request off the pending queue; false for the queue's end.
    bool takePending(std::deque<IncomingTransferSession>::const_iterator request);
    void announceFinished(const TransferItem &item, const SessionTally &tally);
    void handleNetworkError(const QString &text);
    void handleOnline(bool online);
    void mergeDevices();
    void notice(UiNotice notice);
    void reportScan(int added, const QStringList &paths, int folders, bool truncated);
    static QString guessLocalAddress();

    ErrorReporter &m_reporter;
    AppSettings &m_settings;
    TaskbarAlert &m_taskbarAlert;
    ControllerOptions m_options;

    std::optional<QString> m_selfId;
    std::unique_ptr<TransferService> m_transferService;
    std::unique_ptr<DeviceDiscovery> m_discovery;
    std::unique_ptr<RememberedDevices> m_remembered;
    QList<QMetaObject::Connection> m_subscriptions;
    bool m_noticesClosed = false;

    QList<RemoteDevice> m_devices;
    QList<RemoteDevice> m_discovered;
    QList<TransferItem> m_transfers;    // the run's items, then the kept history's others
    QList<TransferItem> m_runSnapshot;  // the service's last snapshot, as it came
    QList<TransferItem> m_sharedDownloads; // of this run's shares by link, newest first
    std::unique_ptr<HistoryStore> m_history;
    // Finished items of the run that the user cleared from the history, with their end: the
    // service keeps them for the run, the screens no longer show them.
    QHash<QString, std::optional<Timestamp>> m_clearedItems;
    bool m_showPending = false;
    std::deque<IncomingTransferSession> m_pending;
    QHash<quint64, std::chrono::steady_clock::time_point> m_askedAt; // by ticket, while pending
    TransferSummarizer m_summarizer;
    QList<OutgoingFile> m_selection;
    bool m_scanning = false;
    std::optional<RemoteDevice> m_chosenDevice; // the entry chosen, as it was listed then
    bool m_ready = false;
    bool m_receivingPaused = false;
    bool m_shuttingDown = false;
    std::optional<QString> m_startupError;
    std::optional<QString> m_networkWarning;
    std::optional<QString> m_serverWarning;
    int m_httpPort = 0;
    QString m_localAddress = QStringLiteral("—");
};

} // namespace quorvel
