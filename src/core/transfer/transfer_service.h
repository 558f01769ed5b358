#pragma once

#include "core/models/device.h"
#include "core/models/transfer.h"
#include "core/transfer/item_order.h"
#include "core/transfer/receive_server.h"
#include "core/transfer/send_client.h"
#include "core/transfer/session_uploads.h"
#include "core/transfer/speed_meter.h"
#include "core/util/file_type_by_name.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <array>
#include <map>
#include <memory>
#include <optional>

namespace quorvel {

struct TransferServiceOptions
{
    ReceiveServerTimings server = {};
    SendClientTimings client = {};
    SessionUploadLimits uploads = {};
    // TLS with copies of ours that announce it, and the pins of their keys; off by default.
    TransferSecurity security = {};
    // Where partial files being received are noted (see PartialFileJournal); empty for none.
    QString partialJournal = {};
    // Snapshots go out at most this often; a finished item always brings one right before it.
    std::chrono::milliseconds publishInterval = std::chrono::milliseconds(100);
    std::function<Timestamp()> clock = currentTimestamp;
};

// Runs transfer sessions in both directions: owns the send client and the receive server,
// keeps one item per file and direction, and publishes what changes.
//
// The three signals must be connected with Qt::QueuedConnection: listeners then get them later,
// in the order published, and a snapshot always before the finished item of the same change.
class TransferService : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype snapshotNewest = 50;
    // Items kept for the history of the run; the oldest finished ones make room for newer,
    // and no active one is ever dropped for it.
    static constexpr qsizetype maxKeptItems = 20000;

    TransferService(QString deviceName, QString selfId, TransferServiceOptions options = {},
                    QObject *parent = nullptr);
    ~TransferService() override;

    // The port the receive server listens on; throws ServerStartError.
    quint16 start();
    QCoro::Task<bool> ensureRunning();
    quint16 port() const { return m_server.port(); }
    // What beacons announce of this copy.
    protocol::Capabilities capabilities() const { return m_options.security.capabilities(); }
    QString saveDirectory() const { return m_server.saveDirectory(); }
    void setSaveDirectory(const QString &directory) { m_server.setSaveDirectory(directory); }
    void setBrowserPage(bool on) { m_server.setBrowserPage(on); }
    void setDeviceName(const QString &name);

    // Starts an outgoing session and gives its identifier at once, before the peer answers.
    // Throws TransferFailure "Файлы не найдены на диске" when none of the files exists.
    QString sendFiles(const QList<OutgoingFile> &files, const RemoteDevice &device);
    // Answers the request that was given that ticket (see IncomingTransferSession). Whether the
    // answer counted: a request withdrawn or replaced meanwhile takes none (and the news of it
    // is on its way, as incomingWithdrawn), while a no to a request already decided on ends its
    // session, so that none of its files is taken from then on.
    bool respondToIncoming(quint64 ticket, bool accept);
    // Cancels the whole outgoing session of that item.
    void cancelOutgoing(const QString &itemId);
    void dispose();

    // The newest items and every older one not finished, newest first; of the files of a
    // received session that have not begun, only the first: it stands for the rest, which may
    // be thousands and may never come.
    QList<TransferItem> snapshot() const;
    // Every item kept, active or in the history.
    qsizetype itemCount() const { return m_items.size(); }

signals:
    void transfersChanged(const QList<quorvel::TransferItem> &snapshot);
    void incomingRequest(const quorvel::IncomingTransferSession &session);
    // tally: the item's session right after this change, before any later one.
    void itemFinished(const quorvel::TransferItem &item, const quorvel::SessionTally &tally);
    // The incoming request with that ticket, which was still waiting for an answer, can no
    // longer be answered (it went unanswered for too long, or its sender replaced it with a
    // new request under the same session id); its items are gone.
    void incomingWithdrawn(quint64 ticket);

private:
    struct Outgoing
    {
        FileMeta meta;
        QString path;
        std::optional<FileIdentity> chosen;
        bool followLink = true;
    };

    QCoro::Task<> runOutgoingSession(RemoteDevice device, QString sessionId, QList<Outgoing> files,
                                     std::shared_ptr<CancellationToken> token);
    ReceiveServerCallbacks serverCallbacks();
    // The items of an outgoing session whose request went over TLS.
    void noteEncrypted(const QString &sessionId, const Encryption &encryption);
    std::shared_ptr<OneShotResult> onApprovalRequested(const IncomingTransferSession &session);

    // group: the item's session and direction (see ItemOrder).
    void addItem(TransferItem item, const QString &group);
    // Every change of an item's status passes here: it keeps the sessions' tallies and gives
    // the tally of the item's session after the change. before is null for a new item, after
    // for one that is dropped.
    SessionTally retally(const TransferItem *before, const TransferItem *after);
    void dropOldestFinishedBeyondLimit();
    void forgetIncoming(const IncomingTransferSession &session);
    // Answers the request with that ticket no, when it still waits for the user, and says it
    // can no longer be answered.
    void withdrawIncoming(quint64 ticket);
    // Gives whether any of the session's incoming items that had not begun were dropped.
    bool dropUnstartedIncoming(const QString &sessionId);
    void update(const QString &itemId, const TransferItemChange &change);
    void reportProgress(const QString &itemId, qint64 bytes);
    void finish(const QString &itemId, TransferStatus status, std::optional<QString> error = std::nullopt,
                std::optional<QString> savedPath = std::nullopt);
    void failSession(const QString &sessionId, const QString &error);
    void declineSession(const QString &sessionId, TransferDirection direction, const QString &error);

    void changed();
    void publish();

    QString m_selfId;
    TransferServiceOptions m_options;
    SendClient m_client;
    ReceiveServer m_server;
    std::optional<FileTypeByName> m_fileTypes; // made on the first send
    QHash<QString, TransferItem> m_items;
    ItemOrder m_order;
    std::map<QString, SpeedMeter> m_meters;
    struct Approval
    {
        QString sessionId;
        std::shared_ptr<OneShotResult> decision;
    };
    QHash<quint64, Approval> m_approvals; // by ticket, while the request waits for the user
    QHash<QString, std::shared_ptr<CancellationToken>> m_tokens;
    struct Tallies
    {
        qsizetype active = 0;
        std::array<qsizetype, 2> completed = {0, 0}; // by direction
    };
    QHash<QString, Tallies> m_tallies; // by session id, while the session has active items
    QList<std::pair<TransferItem, SessionTally>> m_finishedToPublish;
    QTimer m_publishTimer;
    bool m_dirty = false;
    bool m_stopping = false;
    bool m_disposed = false;
};

} // namespace quorvel
