#pragma once

#include "core/util/message_error.h"
#include "core/util/timestamp.h"

#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace quorvel {

// One file of a transfer as the sender describes it.
struct FileMeta
{
    QString id;
    QString name;
    qint64 size = 0;
    QString mime;
    // Only for files from a picked folder: "Photos/2024/a.jpg", starting with the folder's name.
    std::optional<QString> rel;

    friend bool operator==(const FileMeta &, const FileMeta &) = default;
};

// A transfer over TLS between two copies of ours. Both sides show the same code for the two
// keys ("123 456"): two people who compare it know nobody sits between them.
struct Encryption
{
    QString code;

    friend bool operator==(const Encryption &, const Encryption &) = default;
};

// What the key a request came with means for the device id it claims.
enum class PeerKey {
    plain,        // no TLS, from an id that never spoke it (or this copy speaks none)
    firstContact, // TLS, the first key seen for the id: pinned from now on
    known,        // TLS, the key pinned for the id
    changed,      // TLS, another key than the one pinned: maybe someone posing as the device
    downgrade,    // no TLS, from an id that spoke TLS before: maybe someone posing as it
};

struct IncomingTransferSession
{
    QString sessionId;
    QString peerId;
    QString peerName;
    QString peerAddress;
    QList<FileMeta> files;
    // The receiver's own number for this very request, never reused in a run: an answer names
    // it. A session id is the sender's, and a sender may ask again under it with other files.
    quint64 ticket = 0;
    PeerKey peerKey = PeerKey::plain;
    QByteArray peerFingerprint; // over TLS, of the key the sender presented
    std::optional<Encryption> encryption;
    // The key is the one pinned, and the user verified it and lets this device in without asking.
    bool trusted = false;

    // A key in doubt is never let in without asking.
    bool isKeyInDoubt() const { return peerKey == PeerKey::changed || peerKey == PeerKey::downgrade; }
    // Sizes come from the peer, so the sum saturates instead of overflowing.
    qint64 totalBytes() const;

    friend bool operator==(const IncomingTransferSession &, const IncomingTransferSession &) = default;
};

enum class TransferStatus { awaitingApproval, inProgress, completed, declined, failed };
enum class TransferDirection { outgoing, incoming };

// "TransferStatus.completed", "TransferDirection.incoming".
QString toString(TransferStatus status);
QString toString(TransferDirection direction);
// "outgoing" or "incoming", as used in keys.
QString directionName(TransferDirection direction);

bool isActive(TransferStatus status);

// The error text that marks a failed item as cancelled by the user.
inline constexpr char16_t cancelledErrorText[] = u"Отменено";

// The fields TransferItem::copyWith may replace; an empty field keeps the old value.
struct TransferItemChange
{
    std::optional<TransferStatus> status = {};
    std::optional<qint64> bytesTransferred = {};
    std::optional<double> bytesPerSecond = {};
    std::optional<QString> error = {};
    std::optional<QString> savedPath = {};
    std::optional<Timestamp> finishedAt = {};
    std::optional<Encryption> encryption = {};
};

// One file of one session in one direction. Holders replace the whole value on every change.
struct TransferItem
{
    QString id; // sessionId + ":" + meta.id
    QString sessionId;
    TransferDirection direction = TransferDirection::outgoing;
    FileMeta meta;
    QString peerId;
    QString peerName;
    TransferStatus status = TransferStatus::awaitingApproval;
    qint64 bytesTransferred = 0;
    double bytesPerSecond = 0.0;
    std::optional<QString> error;
    std::optional<QString> savedPath;
    Timestamp startedAt;
    std::optional<Timestamp> finishedAt;
    std::optional<Encryption> encryption = {}; // over TLS; nothing for a plain transfer

    TransferItem copyWith(const TransferItemChange &change) const;
    // 0.0 to 1.0; an empty file counts as done only once completed.
    double progress() const;
    bool isCancelled() const;
};

// Where a session stood at the moment one of its items finished: how many of its items, in
// either direction, were still awaiting approval or in progress, and how many of the finished
// item's direction had completed. Exact however many items the session has and however
// snapshots were merged.
struct SessionTally
{
    qsizetype active = 0;
    qsizetype completed = 0;

    friend bool operator==(const SessionTally &, const SessionTally &) = default;
};

// A file chosen for sending.
struct OutgoingFile
{
    QString path;
    qint64 size = 0;
    std::optional<QString> folder;       // the picked folder, for files found inside one
    std::optional<QString> relativePath; // "Photos/2024/a.jpg" for such files

    // What the send queue shows under a folder group: "2024/a.jpg", or the file name.
    QString pathInsideFolder() const;

    friend bool operator==(const OutgoingFile &, const OutgoingFile &) = default;
};

// The cancellation state of one outgoing session, shared by all of its items.
class CancellationToken : public QObject
{
    Q_OBJECT

public:
    bool isCancelled() const { return m_cancelled; }
    void cancel();

    // Calls listener once, after the token is cancelled (also when it already is), on the
    // event loop and never from inside cancel() itself.
    template<typename Functor>
    void whenCancelled(QObject *context, Functor &&listener)
    {
        if (m_cancelled)
            QMetaObject::invokeMethod(context, std::forward<Functor>(listener), Qt::QueuedConnection);
        else
            connect(this, &CancellationToken::cancelled, context, std::forward<Functor>(listener),
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

// Raised inside an outgoing upload that noticed its token was cancelled.
class TransferCancelled : public std::exception
{
public:
    const char *what() const noexcept override;
    static QString message();
};

// A finished, user-readable Russian reason, shown and stored word for word.
class TransferFailure : public MessageError
{
    using MessageError::MessageError;
};

} // namespace quorvel
