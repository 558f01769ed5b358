#pragma once

#include "core/http/http_server.h"
#include "core/http/router.h"
#include "core/models/transfer.h"
#include "core/transfer/partial_file_journal.h"
#include "core/transfer/received_file.h"
#include "core/transfer/transfer_security.h"
#include "core/protocol/transfer_protocol.h"
#include "core/util/one_shot.h"
#include "core/util/timestamp.h"

#include <QObject>
#include <QPointer>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace quorvel {

struct ReceiveServerCallbacks
{
    // Asks for the decision on a new session; the result may come much later, or never.
    std::function<std::shared_ptr<OneShotResult>(const IncomingTransferSession &)> onApprovalRequested;
    std::function<void(const IncomingTransferSession &, const FileMeta &)> onStarted;
    std::function<void(const IncomingTransferSession &, const FileMeta &, qint64 received)> onProgress;
    std::function<void(const IncomingTransferSession &, const FileMeta &, const QString &savedPath)> onCompleted;
    std::function<void(const IncomingTransferSession &, const FileMeta &, const QString &error)> onFailed;
    // The session is given up without a decision of the service's own (none came in time, or
    // asking failed), or its files stopped coming or never came: nothing more of it will be
    // received, and what has not begun never will.
    std::function<void(const IncomingTransferSession &)> onSessionForgotten;
};

struct ReceiveServerTimings
{
    std::chrono::milliseconds approvalTimeout = std::chrono::seconds(60);
    std::chrono::milliseconds cleanupInterval = std::chrono::seconds(60);
    std::chrono::milliseconds sessionIdleLimit = std::chrono::minutes(10);
    std::chrono::milliseconds aliveCheckTimeout = std::chrono::milliseconds(500);
    // A transfer request's body must arrive whole within this time of its head, however it
    // trickles: a request still arriving holds one of its address's places.
    std::chrono::milliseconds requestBodyTimeout = std::chrono::seconds(30);
    http::HttpLimits http = {};
    std::function<Timestamp()> clock = currentTimestamp;
};

// Raised by start() when no port of the range could be bound.
class ServerStartError : public std::runtime_error
{
public:
    explicit ServerStartError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// The receiving side of the peer protocol: answers the information request, asks for a
// decision on transfer requests and stores the uploads of accepted sessions.
class ReceiveServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int portAttempts = 20;
    static constexpr qsizetype maxTransferRequestBytes = 16 * 1024 * 1024;
    static constexpr qsizetype maxLoggedFilesPerRequest = 100;
    // Transfer requests of one address being read or waiting for the user's answer, and
    // requests waiting for the answer in all; beyond them a request is answered 429 at once,
    // so that a neighbour sending request after request holds a bounded amount of memory.
    // Requests still arriving count only for their own address: two slow neighbours must not
    // lock everyone else out.
    static constexpr int maxWaitingPerPeer = 4;
    static constexpr int maxWaiting = 8;
    // Files listed in one address's accepted sessions and not yet received. A sender of ours
    // lists at most a selection's 5000 files a session and uploads them at once, so more than
    // two largest requests' worth is abandoned sessions, or a neighbour filling memory: the
    // sessions longest without news and with no upload running are forgotten until the rest
    // fit.
    static constexpr qsizetype maxAwaitedFilesPerPeer = 2 * protocol::maxFilesPerRequest;
    // The same in the size of the requests that listed them: long names make few files large.
    static constexpr qsizetype maxAwaitedRequestBytesPerPeer = maxTransferRequestBytes;
    // The same for all addresses together, so that a few neighbours cannot fill memory either
    // (each file kept costs about 1.5 KiB, each byte of a request about three), and in
    // sessions, which many small requests would make many of. Still room for the sessions of
    // many senders at once, each far larger than a usual selection. Beyond them the address
    // keeping the most gives up its sessions, so that one neighbour cannot push out the rest.
    static constexpr qsizetype maxAwaitedFiles = 3 * protocol::maxFilesPerRequest;
    static constexpr qsizetype maxAwaitedRequestBytes = maxTransferRequestBytes;
    static constexpr qsizetype maxAwaitedSessions = 64;
    // Uploads one address may run at once; beyond them an upload is answered 429 at once. Enough
    // for a sender keeping several files of a session in flight, few enough that slow uploads
    // of some neighbours leave places for everyone else.
    static constexpr int maxUploadsPerPeer = 8;

    ReceiveServer(QString deviceName, ReceiveServerCallbacks callbacks, QString selfId,
                  ReceiveServerTimings timings = {}, QObject *parent = nullptr);
    ~ReceiveServer() override;

    // The port it listens on; throws ServerStartError.
    quint16 start();
    QCoro::Task<bool> ensureRunning();
    QCoro::Task<bool> isAlive();
    void stop();
    quint16 port() const;

    QString deviceName() const { return m_deviceName; }
    void setDeviceName(const QString &name) { m_deviceName = name; }
    QString saveDirectory() const { return m_saveDirectory; }
    void setSaveDirectory(const QString &directory) { m_saveDirectory = directory; }
    // From the next start on: TLS served beside plain HTTP, announced in the information answer,
    // and every request's key measured against the pins.
    void setSecurity(TransferSecurity security) { m_security = std::move(security); }
    // Notes partial files in the journal at path, after removing what a killed run left there.
    // Whether GET "/" gives browsers the page to send from (and their requests are taken).
    void setBrowserPage(bool on) { m_browserPage = on; }
    void keepPartialJournal(const QString &path) { m_partials = std::make_shared<PartialFileJournal>(path); }

    // How many sessions are waiting or accepted.
    qsizetype sessionCount() const { return m_sessions.size(); }
    // Ends the session of the request with that ticket, which the service was told no to after
    // it had decided on it: no upload for it is taken from here on. The session's id, or
    // nothing when that request's session is no longer kept (or was replaced by another).
    std::optional<QString> endSession(quint64 ticket);

private:
    struct PendingSession
    {
        IncomingTransferSession session;
        QHash<QString, qsizetype> fileIndex; // first description of each file id
        bool accepted = false;
        QSet<QString> receivedIds;
        QSet<QString> activeIds;
        Timestamp lastActivity;
        qsizetype requestBytes = 0; // the size of the request that listed the files
        FoldersMade folders;        // made or looked at for its files so far
    };
    using SessionPtr = std::shared_ptr<PendingSession>;

    http::Router makeRouter();
    http::HttpResponse guard(std::exception_ptr error) const;
    QCoro::Task<http::HttpResponse> handleInfo(http::HttpExchange &exchange);
    QCoro::Task<http::HttpResponse> handleSendPage(http::HttpExchange &exchange);
    QCoro::Task<http::HttpResponse> handleTransferRequest(http::HttpExchange &exchange);
    QCoro::Task<http::HttpResponse> handleUpload(http::HttpExchange &exchange);
    // The session entry and the file an upload is for, or the answer refusing it.
    struct UploadTarget
    {
        SessionPtr entry;
        FileMeta meta;
    };
    std::variant<UploadTarget, http::HttpResponse> checkUpload(const http::HttpExchange &exchange) const;
    // The service's decision; nothing when none came in time or asking failed.
    QCoro::Task<std::optional<bool>> askForDecision(IncomingTransferSession session);
    void logListedFiles(const QList<FileMeta> &files) const;
    void cleanupSessions();
    // After `accepted` was accepted: makes what its address, and all addresses, keep waiting
    // fit the limits above again. The session just accepted is kept.
    void forgetAwaitedBeyondLimit(const SessionPtr &accepted);
    void releaseMemorySoon();

    SessionPtr findSession(const QString &sessionId) const;
    // Both give whether the session was still in the table; forgetting also tells the service.
    bool removeSession(const SessionPtr &entry);
    bool forgetSession(const SessionPtr &entry);

    QString m_selfId;
    QString m_deviceName;
    QString m_saveDirectory;
    ReceiveServerCallbacks m_callbacks;
    ReceiveServerTimings m_timings;
    TransferSecurity m_security;
    QList<SessionPtr> m_sessions; // in insertion order
    std::shared_ptr<PartialFileJournal> m_partials = std::make_shared<PartialFileJournal>();
    QHash<QString, int> m_waitingByPeer; // being read or awaiting the answer
    QHash<QString, int> m_uploadsByPeer; // running
    int m_waiting = 0;                   // awaiting the answer
    quint64 m_lastTicket = 0;
    bool m_browserPage = true;
    std::unique_ptr<http::HttpServer> m_boundServer;
    std::unique_ptr<QTimer> m_cleanupTimer;
    QTimer m_memoryRelease;
};

} // namespace quorvel
