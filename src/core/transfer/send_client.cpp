#include "core/transfer/send_client.h"

#include "core/http/file_body.h"
#include "core/logging/app_log.h"
#include "core/security/comparison_code.h"
#include "core/security/fingerprint.h"
#include "core/protocol/transfer_protocol.h"
#include "core/util/exclusive_file.h"
#include "core/util/file_names.h"
#include "core/util/visible_text.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <qcoro/qcorotimer.h>

using namespace Qt::StringLiterals;
using quorvel::http::ClientConnection;
using quorvel::http::FileReadFailure;

namespace quorvel {

namespace {

const Log logger(u"client"_s);
const QString timeoutText = u"Устройство не ответило вовремя"_s;
const QString earlyAnswerText = u"Получатель ответил, не дождавшись конца файла"_s;

QString peerKey(const RemoteDevice &device)
{
    return device.address + u':' + QString::number(device.port);
}

// The address and port the request goes to, a literal IPv6 address in brackets.
QByteArray hostOf(const RemoteDevice &device)
{
    const QByteArray address = device.address.toLatin1();
    return (address.contains(':') ? '[' + address + ']' : address) + ':' + QByteArray::number(device.port);
}

// Kept-alive connections to a peer, plain and over TLS apart.
QString idleKey(const QString &peer, bool encrypted)
{
    return encrypted ? peer + u"+tls"_s : peer;
}

// What every refusal for a key in doubt says, and only those: the window offers to forget the
// key on seeing it.
const QString nothingSentText = u"ничего не отправлено"_s;

QString keyChangedText(const RemoteDevice &device)
{
    return u"«%1» предъявил не тот ключ, что раньше: %2. Если устройство переустановили, "
           u"забудьте его ключ и отправьте снова"_s.arg(escapeControlCharacters(device.name), nothingSentText);
}

QString downgradeText(const RemoteDevice &device)
{
    return u"«%1» раньше шифровал соединение, а теперь отвечает без шифрования: %2. Если это "
           u"то же устройство, забудьте его ключ и отправьте снова"_s.arg(escapeControlCharacters(device.name),
                                                                         nothingSentText);
}

QString shown(const QString &peerText)
{
    return escapeControlCharacters(peerText);
}

QString sizeText(qint64 bytes)
{
    return formatBytes(static_cast<double>(bytes));
}

// An upload as its log lines and failures name it.
struct UploadTrace
{
    QString name;     // the file's, shown
    QString peerName; // shown
    qint64 size = 0;
};

void logCancelled(const UploadTrace &trace, qint64 sent)
{
    logger.warning(u"Отправка «%1» отменена на %2"_s.arg(trace.name, sizeText(sent)));
}

} // namespace

bool isKeyRefusal(const QString &failure)
{
    return failure.contains(nothingSentText);
}

QString describeSocketFailure(const QString &message)
{
    return message.isEmpty() ? u"Соединение с устройством потеряно"_s : u"Сеть недоступна: "_s + message;
}

namespace {

void throwIfCancelled(const CancellationToken &token, const UploadTrace &trace, qint64 sent)
{
    if (!token.isCancelled())
        return;
    logCancelled(trace, sent);
    throw TransferCancelled();
}

// What an upload that ended in error is told as, logged: the cancel when its session was
// cancelled (a cut connection is how a cancel ends a request waiting on the network), else a
// TransferFailure for the file, or UploadNotTaken when the receiver never took the request and
// another connection may still carry it. Other errors pass as they are. connected: a
// connection was made for the upload.
[[noreturn]] void throwUploadFailure(std::exception_ptr error, const CancellationToken &token,
                                     const UploadTrace &trace, qint64 sent, bool connected)
{
    try {
        std::rethrow_exception(error);
    } catch (const TransferCancelled &) {
        logCancelled(trace, sent);
        throw;
    } catch (const http::RequestTimedOut &) {
        throwIfCancelled(token, trace, sent);
        // No connection within the limit: a receiver may refuse connections beyond some number
        // by never taking them; a request that stops moving once sent is the file's own fault.
        if (!connected) {
            logger.warning(u"Не удалось соединиться для «%1»: таймаут"_s.arg(trace.name));
            throw UploadNotTaken(timeoutText, UploadNotTaken::Why::connection);
        }
        logger.error(u"Таймаут при отправке «%1»"_s.arg(trace.name));
        throw TransferFailure(timeoutText);
    } catch (const http::SocketFailure &failure) {
        throwIfCancelled(token, trace, sent);
        // Whether refused or dropped, the receiver gave no answer to this request.
        logger.warning(u"Обрыв сети при отправке «%1» на %2 из %3"_s.arg(trace.name, sizeText(sent), sizeText(trace.size)),
                       failure.message());
        throw UploadNotTaken(describeSocketFailure(failure.message()), UploadNotTaken::Why::connection);
    } catch (const http::ClosedWithoutAnswer &failure) {
        throwIfCancelled(token, trace, sent);
        logger.warning(u"Соединение закрыто без ответа при отправке «%1»"_s.arg(trace.name));
        throw UploadNotTaken(u"Соединение прервано: "_s + failure.message(), UploadNotTaken::Why::connection);
    } catch (const http::ProtocolFailure &failure) {
        throwIfCancelled(token, trace, sent);
        logger.error(u"HTTP-ошибка при отправке «%1»"_s.arg(trace.name), failure.message());
        throw TransferFailure(u"Соединение прервано: "_s + failure.message());
    } catch (const FileReadFailure &failure) {
        throwIfCancelled(token, trace, sent);
        logger.error(u"Не удалось прочитать «%1»"_s.arg(trace.name), failure.message());
        throw TransferFailure(u"Не удалось прочитать файл: "_s + failure.message());
    }
}

// Throws unless the receiver stored the whole body: it answered 200 after the last byte.
// abortOnRefusal: a refused upload ends its connection; a pipelined one leaves the connection
// to what the receiver said of it, as the answers behind it may still come.
void checkUploadAnswer(const http::ClientResponse &response, bool bodyOut, ClientConnection &connection,
                       const UploadTrace &trace, qint64 sent, bool abortOnRefusal = true)
{
    if (response.status != 200) {
        if (abortOnRefusal)
            connection.abort();
        const QString reason =
            protocol::extractError(response.body).value_or(u"Получатель ответил кодом %1"_s.arg(response.status));
        if (response.status == 429) {
            logger.warning(u"«%1» занят другими файлами, «%2» ждёт"_s.arg(trace.peerName, trace.name));
            throw UploadNotTaken(reason, UploadNotTaken::Why::busy);
        }
        logger.error(u"Отправка «%1» не удалась"_s.arg(trace.name), escapeControlCharacters(reason)); // the peer's text
        throw TransferFailure(reason);
    }
    if (!bodyOut) {
        // Whatever it says, a receiver that answered before the body ended has not stored it.
        connection.abort();
        logger.error(u"«%1» ответил до конца «%2»: отправлено %3 из %4"_s.arg(trace.peerName, trace.name, sizeText(sent),
                                                                              sizeText(trace.size)));
        throw TransferFailure(earlyAnswerText);
    }
}

} // namespace

SendClient::SendClient(QString deviceName, QString selfId, SendClientTimings timings, QObject *parent)
    : QObject(parent)
    , m_deviceName(std::move(deviceName))
    , m_selfId(std::move(selfId))
    , m_timings(timings)
{
    connect(&m_idleSweep, &QTimer::timeout, this, &SendClient::closeExpiredIdle);
}

SendClient::~SendClient()
{
    dispose();
}

void SendClient::dispose()
{
    m_disposed = true;
    for (ClientConnection *connection : std::as_const(m_running))
        connection->abort();
    for (const QList<Idle> &idle : std::exchange(m_idle, {})) {
        for (const Idle &kept : idle)
            delete kept.connection;
    }
    m_idleSweep.stop();
}

int SendClient::uploadsRunningTo(const RemoteDevice &device) const
{
    return m_uploadsByPeer.value(peerKey(device));
}

void SendClient::closeExpiredIdle()
{
    for (auto peer = m_idle.begin(); peer != m_idle.end();) {
        peer->removeIf([](const Idle &idle) {
            if (!idle.expires.hasExpired())
                return false;
            delete idle.connection;
            return true;
        });
        peer = peer->isEmpty() ? m_idle.erase(peer) : std::next(peer);
    }
    if (m_idle.isEmpty())
        m_idleSweep.stop();
}

QCoro::Task<SendClient::Connection> SendClient::connectTo(RemoteDevice device, bool othersInUse)
{
    const QString key = peerKey(device);
    std::optional<http::ClientTls> tls = tlsFor(device);
    // The newest first: the oldest are the nearest to being closed by the peer as idle.
    if (const auto idle = m_idle.find(idleKey(key, tls.has_value())); idle != m_idle.end()) {
        while (!idle->isEmpty()) {
            const Idle newest = idle->takeLast();
            Connection kept(newest.connection);
            if (!newest.expires.hasExpired() && kept->isReusable()) {
                if (idle->isEmpty())
                    m_idle.erase(idle);
                m_running.insert(kept.get());
                co_return kept;
            }
        }
        m_idle.erase(idle);
    }
    // A peer seen not to serve a connection beside as many as are in use now gets none: each
    // would wait its limit for nothing, and a session waiting for its turn would open one
    // after another.
    if (othersInUse) {
        if (const auto served = m_servedAtOnce.constFind(key); served != m_servedAtOnce.cend()) {
            if (served->expires.hasExpired())
                m_servedAtOnce.remove(key);
            else if (m_uploadsByPeer.value(key) - 1 >= served->connections)
                throw UploadNotTaken(timeoutText, UploadNotTaken::Why::unserved);
        }
    }
    Connection connection =
        std::make_unique<ClientConnection>(device.address, static_cast<quint16>(device.port), std::move(tls));
    m_running.insert(connection.get());
    try {
        QCoro::Task<> opening = connection->open(m_timings.connectTimeout);
        co_await opening;
    } catch (...) {
        m_running.remove(connection.get());
        throw;
    }
    if (othersInUse) {
        const QPointer<SendClient> self(this);
        QCoro::Task<bool> asking = isServed(connection.get(), device, m_timings.addedConnectionLimit);
        const bool served = co_await asking;
        if (self)
            m_running.remove(connection.get());
        if (!served) {
            connection->abort();
            if (self) {
                const int inUse = std::max(1, self->m_uploadsByPeer.value(key) - 1);
                self->m_servedAtOnce.insert(key, ServedAtOnce{inUse, QDeadlineTimer(servedMemory)});
            }
            throw UploadNotTaken(timeoutText, UploadNotTaken::Why::unserved);
        }
        if (self)
            m_running.insert(connection.get());
    }
    co_return connection;
}

QCoro::Task<bool> SendClient::isServed(ClientConnection *connection, RemoteDevice device,
                                       std::chrono::milliseconds limit)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QByteArray request = "GET " + QByteArray(protocol::infoPath) + " HTTP/1.1\r\nhost: " + hostOf(device)
                               + "\r\n\r\n";
    try {
        QCoro::Task<bool> sending = connection->send(request, limit);
        co_await sending;
        const auto left = std::max(std::chrono::milliseconds(1),
                                   limit - std::chrono::milliseconds(stopwatch.elapsed()));
        QCoro::Task<http::ClientResponse> receiving = connection->receive(left);
        const http::ClientResponse response = co_await receiving;
        co_return response.status == 200 && connection->isReusable();
    } catch (const std::exception &) {
        co_return false;
    }
}

void SendClient::keepForReuse(Connection connection)
{
    m_running.remove(connection.get());
    if (m_disposed || !connection->isReusable())
        return;
    const QString key =
        idleKey(connection->host() + u':' + QString::number(connection->port()), connection->isEncrypted());
    // Closed after a while without use; beyond what a session keeps in flight, the oldest go.
    QList<Idle> &idle = m_idle[key];
    if (idle.size() >= maxIdlePerPeer)
        delete idle.takeFirst().connection;
    idle.append(Idle{connection.release(), QDeadlineTimer(m_timings.keepAliveIdle)});
    if (!m_idleSweep.isActive())
        m_idleSweep.start(std::max(m_timings.keepAliveIdle / 4, std::chrono::milliseconds(100)));
}

QByteArray SendClient::requestHead(const QByteArray &target, const RemoteDevice &device, const QString &sessionId,
                                   const QByteArray &contentType, qint64 contentLength,
                                   const QByteArray &extraHeaders) const
{
    return "POST " + target + " HTTP/1.1\r\n"
           + "host: " + hostOf(device) + "\r\n"
           + protocol::deviceIdHeader + ": " + protocol::encodeUriComponent(m_selfId) + "\r\n"
           + protocol::deviceNameHeader + ": " + protocol::encodeUriComponent(m_deviceName) + "\r\n"
           + protocol::sessionHeader + ": " + protocol::encodeUriComponent(sessionId) + "\r\n"
           + extraHeaders
           + "content-type: " + contentType + "\r\n"
           + "content-length: " + QByteArray::number(contentLength) + "\r\n\r\n";
}

bool PreparedUpload::stillCurrent() const
{
    return identity && identity == identityOfPath(path);
}

PreparedUpload SendClient::prepareUpload(const FileToSend &file, const QString &sessionId,
                                        const RemoteDevice &device) const
{
    PreparedUpload upload{file.path, file.meta.id, std::make_unique<QFile>(), {}, {}, {}};
    QString error;
    if (!openForReading(*upload.file, file.path, file.followLink, error))
        throw FileReadFailure(error);
    upload.identity = identityOfOpenFile(upload.file->handle());
    // Checked before a byte of it is read: whoever can write the folder being sent could have
    // put another file (a link to a key, a hard link to a secret) in the chosen one's place.
    if (file.chosen && !(upload.identity && upload.identity->isSameFileAs(*file.chosen)))
        throw FileReadFailure(u"файл заменён после выбора"_s);
    const FileMeta &meta = file.meta;
    if (meta.size > 0) {
        upload.firstPiece = upload.file->read(std::min(chunkSize, meta.size));
        if (upload.file->error() != QFileDevice::NoError)
            throw FileReadFailure(upload.file->errorString());
    }
    const QByteArray target = protocol::uploadPath + QByteArray("?") + protocol::uploadQuery(sessionId, meta.id);
    upload.head = requestHead(target, device, sessionId, protocol::contentTypeFor(meta.mime), meta.size,
                              protocol::fileIdHeader + QByteArray(": ") + protocol::encodeUriComponent(meta.id) + "\r\n");
    return upload;
}

void SendClient::prepareNext(UploadLookahead &lookahead, const QString &sessionId, const RemoteDevice &device) const
{
    const std::optional<FileToSend> next = std::exchange(lookahead.next, std::nullopt);
    if (!next)
        return;
    try {
        lookahead.prepared = prepareUpload(*next, sessionId, device);
    } catch (const FileReadFailure &) {
        // Left for the file's own turn to meet again and report.
    }
}

std::optional<PreparedUpload> SendClient::takePrepared(UploadLookahead &lookahead, const FileToSend &file)
{
    const auto isThisFile = [&file](const QString &path, const QString &id) {
        return path == file.path && id == file.meta.id;
    };
    std::optional<PreparedUpload> prepared = std::exchange(lookahead.prepared, std::nullopt);
    // Opened while the file before was answered; the file may have been replaced or written
    // since, and then what was read of it is not what the user sends now.
    if (prepared && !(isThisFile(prepared->path, prepared->fileId) && prepared->stillCurrent()))
        prepared.reset();
    // Left from a turn that failed before it got to preparing it: this very file.
    if (lookahead.next && isThisFile(lookahead.next->path, lookahead.next->meta.id))
        lookahead.next.reset();
    return prepared;
}

std::optional<http::ClientTls> SendClient::tlsFor(const RemoteDevice &device) const
{
    if (!m_security.isOn() || device.tlsFingerprint.isEmpty())
        return std::nullopt;
    return http::ClientTls{m_security.tls, [pins = m_security.pins, id = device.id,
                                            announced = device.tlsFingerprint.toLatin1()](const QSslCertificate &presented) {
                               const QByteArray fingerprint = fingerprintOf(presented);
                               if (const std::optional<KeyPin> pin = pins->pinOf(id))
                                   return fingerprint == pin->fingerprint;
                               return !fingerprint.isEmpty() && fingerprint.startsWith(announced);
                           }};
}

void SendClient::checkKeyBeforeContact(const RemoteDevice &device) const
{
    if (!m_security.isOn())
        return;
    const std::optional<KeyPin> pin = m_security.pins->pinOf(device.id);
    if (!pin)
        return;
    if (device.tlsFingerprint.isEmpty()) {
        logger.error(u"«%1» (%2) отвечает без шифрования, хотя раньше шифровал"_s.arg(shown(device.name), device.address));
        throw TransferFailure(downgradeText(device));
    }
    if (!pin->fingerprint.startsWith(device.tlsFingerprint.toLatin1())) {
        logger.error(u"«%1» (%2) объявляет не тот ключ, что запомнен"_s.arg(shown(device.name), device.address));
        throw TransferFailure(keyChangedText(device));
    }
}

Encryption SendClient::noteEncrypted(const RemoteDevice &device, const ClientConnection &connection)
{
    const QByteArray fingerprint = fingerprintOf(connection.peerCertificate());
    if (m_security.pins->check(device.id, fingerprint) == PinCheck::firstContact) {
        m_security.pins->pin(device.id, fingerprint);
        logger.info(u"Ключ «%1» запомнен: %2"_s.arg(shown(device.name), QString::fromLatin1(shortFingerprintOf(fingerprint))));
    }
    return Encryption{comparisonCode(m_security.fingerprint, fingerprint)};
}

namespace {

// What a transfer request that ended in error is told as, logged: the cancel when its session
// was cancelled, else a TransferFailure naming the device. Other errors pass as they are.
[[noreturn]] void throwApprovalFailure(std::exception_ptr error, const CancellationToken &token,
                                       const RemoteDevice &device)
{
    try {
        std::rethrow_exception(error);
    } catch (const http::RequestTimedOut &) {
        if (token.isCancelled())
            throw TransferCancelled();
        logger.error(u"«%1» не ответил на запрос передачи"_s.arg(shown(device.name)));
        throw TransferFailure(timeoutText);
    } catch (const http::PeerNotVerified &) {
        if (token.isCancelled())
            throw TransferCancelled();
        logger.error(u"«%1» (%2) предъявил не тот ключ, что запомнен или объявлен"_s.arg(shown(device.name), device.address));
        throw TransferFailure(keyChangedText(device));
    } catch (const http::SocketFailure &failure) {
        if (token.isCancelled())
            throw TransferCancelled();
        logger.error(u"Сетевая ошибка при запросе к «%1»"_s.arg(shown(device.name)), failure.message());
        throw TransferFailure(describeSocketFailure(failure.message()));
    } catch (const http::ProtocolFailure &failure) {
        if (token.isCancelled())
            throw TransferCancelled();
        logger.error(u"HTTP-ошибка при запросе к «%1»"_s.arg(shown(device.name)), failure.message());
        throw TransferFailure(u"Ошибка соединения: "_s + failure.message());
    }
}

// The receiver's decision in its answer of 200: false also for an answer that is JSON but no
// object; throws for one that is not JSON.
bool approvalOf(const http::ClientResponse &response, const RemoteDevice &device, const QString &sessionId)
{
    const protocol::ApprovalAnswer answer = protocol::readApprovalAnswer(response.body);
    if (answer == protocol::ApprovalAnswer::notJson)
        throw std::runtime_error("Ответ получателя не является JSON");
    if (answer == protocol::ApprovalAnswer::notAnObject)
        return false;
    const bool accepted = answer == protocol::ApprovalAnswer::accepted;
    logger.info(u"«%1» %2 сессию %3"_s.arg(shown(device.name), accepted ? u"принял"_s : u"отклонил"_s, sessionId));
    return accepted;
}

} // namespace

QCoro::Task<bool> SendClient::requestApproval(std::shared_ptr<CancellationToken> token, QList<FileMeta> files,
                                              QString sessionId, RemoteDevice device)
{
    const QByteArray body = protocol::transferRequestBody(sessionId, m_selfId, m_deviceName, files);
    logger.info(u"Запрос на передачу → «%1» (%2:%3): %4 файл(ов), сессия %5"_s.arg(shown(device.name), device.address)
                    .arg(device.port)
                    .arg(files.size())
                    .arg(sessionId));

    const QPointer<SendClient> self(this);
    const QByteArray head = requestHead(protocol::transferRequestPath, device, sessionId, protocol::jsonContentType,
                                        body.size(), {});
    const SendClientTimings timings = m_timings;
    Connection connection;
    const auto forget = qScopeGuard([&] {
        if (self && connection)
            self->m_running.remove(connection.get());
    });

    // Cancelling the session aborts the request; only while it runs, since the connection
    // may carry the session's uploads afterwards.
    QMetaObject::Connection cancellation;
    const auto stopListening = qScopeGuard([&cancellation] { QObject::disconnect(cancellation); });

    http::ClientResponse response;
    try {
        if (token->isCancelled())
            throw TransferCancelled();
        checkKeyBeforeContact(device);
        QCoro::Task<Connection> connecting = connectTo(device);
        connection = co_await connecting;
        ClientConnection *raw = connection.get();
        cancellation = connect(token.get(), &CancellationToken::cancelled, raw, [raw] { raw->abort(); });
        if (token->isCancelled())
            raw->abort();
        if (self && raw->isEncrypted())
            emit self->sessionEncrypted(sessionId, self->noteEncrypted(device, *raw));
        QCoro::Task<bool> sending = raw->send(head + body, timings.writeStallLimit);
        co_await sending;
        QCoro::Task<http::ClientResponse> receiving = raw->receive(timings.approvalTimeout);
        response = co_await receiving;
    } catch (const std::exception &) {
        throwApprovalFailure(std::current_exception(), *token, device);
    }

    if (token->isCancelled())
        throw TransferCancelled();
    // A receiver of ours refuses a list of more files, or more bytes of names, than it takes.
    if (response.status == 413)
        throw TransferFailure(u"Получатель не принимает столько файлов за одну передачу (ответ 413)"_s);
    if (response.status != 200)
        throw TransferFailure(u"Получатель ответил кодом %1"_s.arg(response.status));
    QObject::disconnect(cancellation);
    if (self)
        self->keepForReuse(std::move(connection));
    co_return approvalOf(response, device, sessionId);
}

QCoro::Task<> SendClient::uploadFile(std::shared_ptr<CancellationToken> token, FileToSend file,
                                     std::function<void(qint64)> onProgress, QString sessionId, RemoteDevice device,
                                     UploadLookahead *lookahead)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    const UploadTrace trace{shown(file.meta.name), shown(device.name), file.meta.size};
    logger.info(u"Отправка «%1» (%2) → «%3»"_s.arg(trace.name, sizeText(trace.size), trace.peerName));

    const QPointer<SendClient> self(this);
    const std::chrono::milliseconds stallLimit = m_timings.writeStallLimit;
    std::optional<PreparedUpload> prepared = lookahead ? takePrepared(*lookahead, file) : std::nullopt;
    const QString peer = peerKey(device);
    ++m_uploadsByPeer[peer];
    Connection connection;
    QMetaObject::Connection cancellation;
    const auto forget = qScopeGuard([&] {
        QObject::disconnect(cancellation);
        if (!self)
            return;
        if (connection)
            self->m_running.remove(connection.get());
        if (--self->m_uploadsByPeer[peer] <= 0)
            self->m_uploadsByPeer.remove(peer);
    });

    QElapsedTimer sinceTick; // invalid at first, so that the first piece is reported at once
    const auto progress = [&sinceTick, onProgress](qint64 sent) {
        if (!sinceTick.isValid() || sinceTick.elapsed() >= 100) {
            sinceTick.start();
            onProgress(sent);
        }
    };
    std::optional<http::FileBody> body;
    http::ClientResponse response;
    bool bodyOut = false; // every byte of the body left us before the answer came
    try {
        if (token->isCancelled())
            throw TransferCancelled();
        PreparedUpload upload = prepared ? std::move(*prepared) : prepareUpload(file, sessionId, device);
        QCoro::Task<Connection> connecting = connectTo(device, m_uploadsByPeer.value(peer) > 1);
        connection = co_await connecting;
        ClientConnection *raw = connection.get();
        cancellation = connect(token.get(), &CancellationToken::cancelled, raw, [raw] { raw->abort(); });
        const auto throwIfCancelled = [token] {
            if (token->isCancelled())
                throw TransferCancelled();
        };
        throwIfCancelled();

        body.emplace(http::FileBody::Source{upload.file.get(), 0, file.meta.size, std::move(upload.firstPiece)},
                     http::FileBody::Checks{throwIfCancelled, progress});
        QCoro::Task<bool> streaming = body->send(*connection, std::move(upload.head), stallLimit);
        bodyOut = co_await streaming;
        if (lookahead && self)
            self->prepareNext(*lookahead, sessionId, device);
        // The answer to a whole body is small and due at once; a receiver that keeps silent
        // or trickles it out would hold the session for good.
        QCoro::Task<http::ClientResponse> receiving = connection->receive(stallLimit);
        response = co_await receiving;
    } catch (...) {
        if (connection)
            connection->abort();
        throwUploadFailure(std::current_exception(), *token, trace, body ? body->sent() : 0, connection != nullptr);
    }
    const qint64 sent = body ? body->sent() : 0;
    checkUploadAnswer(response, bodyOut, *connection, trace, sent);
    onProgress(sent);
    const double seconds = static_cast<double>(stopwatch.elapsed()) / 1000.0;
    const double rate = seconds > 0 ? static_cast<double>(sent) / seconds : 0.0;
    logger.info(u"Отправлено «%1»: %2 за %3 с (%4/с)"_s.arg(trace.name, sizeText(sent), QString::number(seconds, 'f', 1),
                                                            formatBytes(rate)));
    if (self)
        self->keepForReuse(std::move(connection));
}

} // namespace quorvel

namespace quorvel {

namespace {

// A request of a pipeline written and not yet answered.
struct Waiting
{
    qsizetype index;
    UploadTrace trace;
    QElapsedTimer since;
};

UploadTrace traceOf(const FileToSend &file, const QString &peerName)
{
    return UploadTrace{shown(file.meta.name), peerName, file.meta.size};
}

// What a file that failed on its own, before any of it left, ends with.
void failAlone(PipelineSteps &steps, const CancellationToken &token, qsizetype index, const UploadTrace &trace,
               std::exception_ptr error)
{
    try {
        throwUploadFailure(error, token, trace, 0, true);
    } catch (...) {
        steps.answered(index, std::current_exception());
    }
}

} // namespace

// Where a pipeline on one connection stands: the requests written and unanswered, oldest
// first, their bytes as of the last answer, the file taken and not yet written, and the files
// given back unanswered.
struct SendClient::Pipeline
{
    std::deque<Waiting> waiting;
    qint64 waitingBytes = 0;
    std::optional<PipelinedFile> pending;
    QList<qsizetype> unanswered;

    // The indexes of the files written or taken, none of them answered.
    QList<qsizetype> notAnswered() const
    {
        QList<qsizetype> rest;
        for (const Waiting &still : waiting)
            rest.append(still.index);
        if (pending)
            rest.append(pending->index);
        return rest;
    }
};

QByteArray SendClient::nextPipelinedBatch(Pipeline &pipeline, PipelineSteps &steps, const CancellationToken &token,
                                          const QString &sessionId, const RemoteDevice &device) const
{
    const QString peerName = shown(device.name);
    QByteArray out;
    while (pipeline.waiting.size() < maxPipelined && pipeline.waitingBytes + out.size() < pipelinedBytes) {
        if (token.isCancelled())
            throw TransferCancelled();
        if (!pipeline.pending)
            pipeline.pending = steps.next();
        if (!pipeline.pending)
            break;
        const PipelinedFile file = std::exchange(pipeline.pending, std::nullopt).value();
        const UploadTrace trace = traceOf(file.file, peerName);
        try {
            PreparedUpload upload = prepareUpload(file.file, sessionId, device);
            // The whole body is read before a byte of it leaves: a file that changed size since
            // it was listed fails alone, with the connection still whole.
            if (!upload.identity || upload.identity->size != file.file.meta.size
                || upload.firstPiece.size() != file.file.meta.size)
                throw FileReadFailure(u"размер файла изменился: %1 байт вместо %2"_s
                                          .arg(upload.identity ? upload.identity->size : upload.firstPiece.size())
                                          .arg(file.file.meta.size));
            logger.info(u"Отправка «%1» (%2) → «%3»"_s.arg(trace.name, sizeText(trace.size), trace.peerName));
            out += upload.head;
            out += upload.firstPiece;
        } catch (const FileReadFailure &) {
            failAlone(steps, token, file.index, trace, std::current_exception());
            continue;
        }
        pipeline.waiting.push_back(Waiting{file.index, trace, {}});
        pipeline.waiting.back().since.start();
        steps.written(file.index);
    }
    return out;
}

// The oldest request unanswered is the one a failure struck; with none written yet, the file
// about to be. The others end with the session when it was cancelled, and are given back for
// another attempt otherwise; a failure that struck no file passes on.
QList<qsizetype> SendClient::endPipelineAfter(std::exception_ptr error, Pipeline &pipeline, PipelineSteps &steps,
                                              const CancellationToken &token, const QString &peerName, bool connected,
                                              bool alive)
{
    std::optional<std::pair<qsizetype, UploadTrace>> struck;
    if (!pipeline.waiting.empty()) {
        struck.emplace(pipeline.waiting.front().index, pipeline.waiting.front().trace);
        pipeline.waiting.pop_front();
    } else if (pipeline.pending) {
        struck.emplace(pipeline.pending->index, traceOf(pipeline.pending->file, peerName));
        pipeline.pending.reset();
    }
    std::exception_ptr failure;
    try {
        throwUploadFailure(error, token, struck ? struck->second : UploadTrace{{}, peerName, 0}, 0, connected);
    } catch (...) {
        failure = std::current_exception();
    }
    if (struck && alive)
        steps.answered(struck->first, failure);
    const QList<qsizetype> rest = pipeline.notAnswered();
    if (token.isCancelled() && alive) {
        for (const qsizetype index : rest)
            steps.answered(index, std::make_exception_ptr(TransferCancelled()));
    } else {
        pipeline.unanswered = rest;
    }
    if (!struck)
        std::rethrow_exception(failure);
    return pipeline.unanswered;
}

QCoro::Task<QList<qsizetype>> SendClient::uploadPipelined(std::shared_ptr<CancellationToken> token, PipelinedFile first,
                                                          PipelineSteps steps, QString sessionId, RemoteDevice device)
{
    const QPointer<SendClient> self(this);
    const std::chrono::milliseconds stallLimit = m_timings.writeStallLimit;
    const QString peerName = shown(device.name);
    const QString peer = peerKey(device);
    // One upload at a time reaches the receiver's handler on a connection, however many wait.
    ++m_uploadsByPeer[peer];
    Pipeline pipeline;
    pipeline.pending = std::move(first); // taken, not yet written
    Connection connection;
    QMetaObject::Connection cancellation;
    const auto forget = qScopeGuard([&] {
        QObject::disconnect(cancellation);
        if (!self)
            return;
        if (connection)
            self->m_running.remove(connection.get());
        if (--self->m_uploadsByPeer[peer] <= 0)
            self->m_uploadsByPeer.remove(peer);
    });

    try {
        if (token->isCancelled())
            throw TransferCancelled();
        QCoro::Task<Connection> connecting = connectTo(device, m_uploadsByPeer.value(peer) > 1);
        connection = co_await connecting;
        ClientConnection *raw = connection.get();
        cancellation = connect(token.get(), &CancellationToken::cancelled, raw, [raw] { raw->abort(); });
        while (true) {
            // As many requests as the bounds allow go out in one write.
            const QByteArray out = nextPipelinedBatch(pipeline, steps, *token, sessionId, device);
            if (!out.isEmpty())
                raw->queue(out);
            if (pipeline.waiting.empty())
                break;
            QCoro::Task<http::ClientResponse> receiving = raw->receive(stallLimit);
            const http::ClientResponse response = co_await receiving;
            if (!self)
                co_return pipeline.unanswered;
            const Waiting answered = pipeline.waiting.front();
            pipeline.waiting.pop_front();
            pipeline.waitingBytes = 0;
            for (const Waiting &still : pipeline.waiting)
                pipeline.waitingBytes += still.trace.size;
            std::exception_ptr refusal;
            try {
                checkUploadAnswer(response, true, *raw, answered.trace, answered.trace.size, false);
            } catch (const TransferFailure &) {
                refusal = std::current_exception();
            }
            if (refusal) {
                steps.answered(answered.index, refusal);
                if (response.keepAlive)
                    continue;
                // The receiver closes after this answer and read nothing behind it: those
                // files are given back unanswered.
                raw->abort();
                pipeline.unanswered += pipeline.notAnswered();
                co_return pipeline.unanswered;
            }
            const double seconds = static_cast<double>(answered.since.elapsed()) / 1000.0;
            logger.info(u"Отправлено «%1»: %2 за %3 с (%4/с)"_s.arg(
                answered.trace.name, sizeText(answered.trace.size), QString::number(seconds, 'f', 1),
                formatBytes(seconds > 0 ? static_cast<double>(answered.trace.size) / seconds : 0.0)));
            steps.answered(answered.index, nullptr);
        }
    } catch (...) {
        if (connection)
            connection->abort();
        co_return endPipelineAfter(std::current_exception(), pipeline, steps, *token, peerName, connection != nullptr,
                                   !self.isNull());
    }
    if (self)
        self->keepForReuse(std::move(connection));
    co_return pipeline.unanswered;
}

} // namespace quorvel
