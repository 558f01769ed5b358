#pragma once

#include "core/http/client_connection.h"
#include "core/models/device.h"
#include "core/models/transfer.h"
#include "core/transfer/transfer_security.h"
#include "core/util/file_identity.h"

#include <QHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>

namespace quorvel {

struct SendClientTimings
{
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(5);
    std::chrono::milliseconds approvalTimeout = std::chrono::seconds(75);
    std::chrono::milliseconds keepAliveIdle = std::chrono::seconds(30);
    // A request whose bytes stop leaving for this long is given up as timed out.
    std::chrono::milliseconds writeStallLimit = std::chrono::seconds(60);
    // A connection opened beside others to the same peer carries a file only once the peer has
    // answered an information request on it within this time: a receiver that serves one
    // connection at a time takes the others and never reads them.
    std::chrono::milliseconds addedConnectionLimit = std::chrono::seconds(2);
};

// A file a session sends, and which file it was when it was chosen: a file swapped for another
// since (for a link to a secret of the user's, say) is refused, not sent.
struct FileToSend
{
    QString path;
    FileMeta meta;
    std::optional<FileIdentity> chosen = std::nullopt;
    // A path the user picked may be a link, which is then what was chosen; a file found inside
    // a picked folder is read as itself, never through a link put in its place.
    bool followLink = true;
};

// An upload opened and described ahead of its turn: the file open, the first piece of its body
// read (the whole body of a small file) and the request's head made.
struct PreparedUpload
{
    QString path;
    QString fileId;
    std::unique_ptr<QFile> file; // positioned after firstPiece
    std::optional<FileIdentity> identity; // of the file as it was opened, before firstPiece was read
    QByteArray head;
    QByteArray firstPiece;

    // The file at path is still the one opened here, unwritten since: replaced or written
    // meanwhile, it has to be opened and read again at its turn.
    bool stillCurrent() const;
};

// What a session sends after the current file, and that file made ready while the current one
// is answered, so that its request leaves the moment the answer is in.
struct UploadLookahead
{
    std::optional<FileToSend> next;
    std::optional<PreparedUpload> prepared;
};

// Files sent one after another on one connection, each request written before the answers to
// those before it are in (for a peer that announced it takes them so).
struct PipelinedFile
{
    qsizetype index = 0; // the caller's
    FileToSend file;
};
struct PipelineSteps
{
    // The next file to put on the connection, or none: the files written are then answered and
    // the pipeline ends.
    std::function<std::optional<PipelinedFile>()> next;
    // Its request is on its way.
    std::function<void(qsizetype index)> written;
    // The receiver's answer to it: null when it stored the file whole, else what the upload
    // ended with as uploadFile would throw it (TransferCancelled, UploadNotTaken, TransferFailure).
    std::function<void(qsizetype index, std::exception_ptr failure)> answered;
};

// The receiver did not take an upload. Another connection, or the same request a little
// later, may still succeed.
class UploadNotTaken : public TransferFailure
{
public:
    enum class Why {
        connection, // no connection could be made, or it closed before any answer
        busy,       // the receiver runs as many uploads as it takes
        unserved,   // a connection added beside others was not served; nothing of the file left
    };
    UploadNotTaken(const QString &message, Why why) : TransferFailure(message), m_why(why) {}
    Why why() const { return m_why; }

private:
    Why m_why;
};

// The sending side of the peer protocol: asks a peer to accept a session and streams files to
// it. Every failure ends as a TransferFailure with a Russian message ready to show, a
// TransferCancelled, or (for faults it does not know) the original error.
class SendClient : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 chunkSize = 1024 * 1024;
    // Kept-alive connections kept per peer: one for each upload a session keeps in flight.
    static constexpr qsizetype maxIdlePerPeer = 8;

    SendClient(QString deviceName, QString selfId, SendClientTimings timings = {}, QObject *parent = nullptr);
    ~SendClient() override;

    void setDeviceName(const QString &name) { m_deviceName = name; }
    // Devices that announce TLS are spoken to over TLS from the next request on, their keys
    // pinned at the first contact and required from then on.
    void setSecurity(TransferSecurity security) { m_security = std::move(security); }

    // True when the peer accepted, false when it declined or answered something that is not
    // a JSON object. A device whose key is not the one pinned for it, or that answers without
    // TLS after it spoke TLS before, gets nothing: TransferFailure before anything leaves.
    QCoro::Task<bool> requestApproval(std::shared_ptr<CancellationToken> token, QList<FileMeta> files,
                                      QString sessionId, RemoteDevice device);
    // Completes when every byte of the body has left and the peer then answered 200. With a
    // lookahead, takes this file from it when it was prepared there, and prepares its next one
    // while waiting for the answer. Cancelling the token cuts the request at once. Throws
    // UploadNotTaken when the receiver never took the request (see there).
    QCoro::Task<> uploadFile(std::shared_ptr<CancellationToken> token, FileToSend file,
                             std::function<void(qint64 sent)> onProgress, QString sessionId, RemoteDevice device,
                             UploadLookahead *lookahead = nullptr);

    // Files at most this large go pipelined: the whole request is written at once.
    static constexpr qint64 pipelinedFileLimit = 256 * 1024;
    // Sends first and then what steps.next gives on one connection without waiting for each
    // answer, at most maxPipelined requests or pipelinedBytes of them unanswered at once; the
    // answers are read in order and each told to steps.answered. The first failure ends the
    // pipeline: the file it struck is answered with it, and the files written after it, which
    // the receiver never answered, are given back in order for another attempt. Cancelling the
    // token cuts the connection at once; every file written then is answered as cancelled.
    static constexpr qsizetype maxPipelined = 64;
    static constexpr qint64 pipelinedBytes = 2 * 1024 * 1024;
    QCoro::Task<QList<qsizetype>> uploadPipelined(std::shared_ptr<CancellationToken> token, PipelinedFile first,
                                                  PipelineSteps steps, QString sessionId, RemoteDevice device);

    // Uploads to that peer running now, of every session.
    int uploadsRunningTo(const RemoteDevice &device) const;

    // Cuts every request still running and closes idle connections.
    void dispose();

signals:
    // A session's request went over TLS to the key expected; before the answer.
    void sessionEncrypted(const QString &sessionId, const quorvel::Encryption &encryption);

private:
    // The steps of a pipeline (see uploadPipelined), and where it stands, made beside them.
    struct Pipeline;
    QByteArray nextPipelinedBatch(Pipeline &pipeline, PipelineSteps &steps, const CancellationToken &token,
                                  const QString &sessionId, const RemoteDevice &device) const;
    static QList<qsizetype> endPipelineAfter(std::exception_ptr error, Pipeline &pipeline, PipelineSteps &steps,
                                             const CancellationToken &token, const QString &peerName, bool connected,
                                             bool alive);

    using Connection = std::unique_ptr<http::ClientConnection>;

    // A kept-alive connection to the peer, or a new one opened within the connect limit. With
    // others to the peer in use, a new one is first asked for the peer's information; throws
    // UploadNotTaken (unserved) when no answer comes in time, and from then on, while as many
    // are in use, at once.
    QCoro::Task<Connection> connectTo(RemoteDevice device, bool othersInUse = false);
    void keepForReuse(Connection connection);
    // Over TLS when the device announced it and this copy has a key, taking only the key
    // pinned for the device or, at the first contact, the one it announced.
    std::optional<http::ClientTls> tlsFor(const RemoteDevice &device) const;
    // Throws TransferFailure when the pin for the device says that what it announced cannot be it.
    void checkKeyBeforeContact(const RemoteDevice &device) const;
    // After a TLS request's handshake: pins a first contact's key, gives the code of both keys.
    Encryption noteEncrypted(const RemoteDevice &device, const http::ClientConnection &connection);
    // Whether the peer answers an information request on this connection within limit.
    QCoro::Task<bool> isServed(http::ClientConnection *connection, RemoteDevice device, std::chrono::milliseconds limit);
    // Opens the file and reads the first piece of its body; throws FileReadFailure when the file
    // cannot be read or is not the one chosen.
    PreparedUpload prepareUpload(const FileToSend &file, const QString &sessionId, const RemoteDevice &device) const;
    void prepareNext(UploadLookahead &lookahead, const QString &sessionId, const RemoteDevice &device) const;
    // What the lookahead made ready of this very file, when it is still the file at its path.
    static std::optional<PreparedUpload> takePrepared(UploadLookahead &lookahead, const FileToSend &file);
    QByteArray requestHead(const QByteArray &target, const RemoteDevice &device, const QString &sessionId,
                           const QByteArray &contentType, qint64 contentLength, const QByteArray &extraHeaders) const;

    QString m_deviceName;
    QString m_selfId;
    SendClientTimings m_timings;
    TransferSecurity m_security;
    struct Idle
    {
        http::ClientConnection *connection; // owned here
        QDeadlineTimer expires;
    };
    void closeExpiredIdle();

    QSet<http::ClientConnection *> m_running; // owned by the requests using them
    QHash<QString, QList<Idle>> m_idle;       // kept-alive connections by peer, newest last
    QHash<QString, int> m_uploadsByPeer;
    // Peers that did not serve a connection added beside others: how many they served at once.
    // Forgotten after a while, as a receiver may have been only busy, or restarted since.
    static constexpr std::chrono::minutes servedMemory{10};
    struct ServedAtOnce
    {
        int connections;
        QDeadlineTimer expires;
    };
    QHash<QString, ServedAtOnce> m_servedAtOnce;
    QTimer m_idleSweep;
    bool m_disposed = false;
};

// Whether a session's failure is the refusal of a device whose key is in doubt (another key
// than the one pinned, or no TLS where there was), which forgetting the key would lift.
bool isKeyRefusal(const QString &failure);

// "Сеть недоступна: {message}", or "Соединение с устройством потеряно" without a message.
QString describeSocketFailure(const QString &message);

} // namespace quorvel
