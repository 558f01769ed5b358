// The upload handler of ReceiveServer, in its steps: the checks of an upload against its
// session, placing the file, streaming the body into it, and finishing: the final name and the
// session's bookkeeping, or the failure.

#include "core/http/http_errors.h"
#include "core/logging/app_log.h"
#include "core/transfer/receive_errors.h"
#include "core/transfer/receive_server.h"
#include "core/transfer/received_file.h"
#include "core/protocol/transfer_protocol.h"
#include "core/util/file_names.h"
#include "core/util/visible_text.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>

using namespace Qt::StringLiterals;
using quorvel::http::HttpExchange;
using quorvel::http::HttpResponse;

namespace quorvel {

namespace {

const Log logger(u"server"_s);
const QString incompleteText = u"соединение прервано, файл получен не целиком"_s;
constexpr qint64 progressIntervalMs = 100;

QString secondsText(qint64 milliseconds)
{
    return QString::number(static_cast<double>(milliseconds) / 1000.0, 'f', 1);
}

QString sizeText(qint64 bytes)
{
    return formatBytes(static_cast<double>(bytes));
}

// Appends the body to the file, counting into received and reporting progress at most every
// 100 ms. Throws when the body is cut or runs past the listed size, when the disk fails, and
// when the server is stopped meanwhile.
QCoro::Task<> streamBody(HttpExchange &exchange, QFile &file, qint64 &received, FileMeta meta, QString shownName,
                         std::function<void(qint64)> onProgress, QPointer<ReceiveServer> server)
{
    QElapsedTimer sinceTick;
    sinceTick.start();
    while (true) {
        QCoro::Task<std::optional<qint64>> next = exchange.appendChunkTo(file);
        std::optional<qint64> appended;
        try {
            appended = co_await next;
        } catch (const http::ConnectionBroken &broken) {
            // A sender that died or fell silent: the file is short, whatever the socket said.
            logger.debug(u"Обрыв при приёме «%1» на %2 байт"_s.arg(shownName).arg(received), broken.message());
            throw http::ConnectionBroken(incompleteText);
        } catch (const http::FileWriteFailed &failed) {
            throw DiskError(failed.message());
        }
        if (!server)
            throw http::ConnectionBroken(u"сервер приёма остановлен"_s);
        if (!appended)
            break;
        received += *appended;
        // Only a body without a declared length can run past the listed size.
        if (received > meta.size)
            throw http::ConnectionBroken(incompleteText);
        if (sinceTick.elapsed() >= progressIntervalMs) {
            sinceTick.restart();
            onProgress(received);
        }
    }
    if (received != meta.size)
        throw http::ConnectionBroken(incompleteText);
}

} // namespace

std::variant<ReceiveServer::UploadTarget, HttpResponse> ReceiveServer::checkUpload(const HttpExchange &exchange) const
{
    const protocol::UploadQuery query = protocol::parseUploadQuery(exchange.request().query);
    if (!query.session || !query.file)
        return jsonError(400, u"session and file are required"_s);

    // Only the device that asked for the session may upload into it: the identifier alone
    // travels in the clear and would let any listener write files here.
    // Asked for over TLS, it takes uploads over TLS from the same key alone.
    const SessionPtr entry = findSession(*query.session);
    if (!entry || !entry->accepted || entry->session.peerAddress != exchange.peerAddress().toString()
        || entry->session.peerFingerprint != fingerprintOfExchange(exchange))
        return jsonError(403, u"session is not accepted"_s);

    const auto listed = entry->fileIndex.constFind(*query.file);
    if (listed == entry->fileIndex.cend())
        return jsonError(404, u"unknown file"_s);
    const FileMeta &meta = entry->session.files.at(*listed);
    if (entry->receivedIds.contains(meta.id) || entry->activeIds.contains(meta.id))
        return jsonError(409, u"duplicate upload"_s);
    if (m_uploadsByPeer.value(entry->session.peerAddress) >= maxUploadsPerPeer)
        return jsonError(429, u"too many uploads at once"_s);
    return UploadTarget{entry, meta};
}

QCoro::Task<HttpResponse> ReceiveServer::handleUpload(HttpExchange &exchange)
{
    std::variant<UploadTarget, HttpResponse> checked = checkUpload(exchange);
    if (const HttpResponse *refusal = std::get_if<HttpResponse>(&checked))
        co_return *refusal;
    const UploadTarget target = std::get<UploadTarget>(std::move(checked));
    const SessionPtr entry = target.entry;
    const FileMeta meta = target.meta;
    const IncomingTransferSession session = entry->session;
    // Running from here on: checked and marked in one step, with no wait between.
    entry->activeIds.insert(meta.id);
    entry->lastActivity = m_timings.clock();
    const QString peer = session.peerAddress;
    ++m_uploadsByPeer[peer];
    const QPointer<ReceiveServer> self(this);
    const auto uploadEnded = qScopeGuard([self, peer] {
        if (self && --self->m_uploadsByPeer[peer] <= 0)
            self->m_uploadsByPeer.remove(peer);
    });
    const ReceiveServerCallbacks callbacks = m_callbacks;
    const QString shownName = escapeControlCharacters(meta.name);
    const auto clock = m_timings.clock;

    QElapsedTimer stopwatch;
    stopwatch.start();
    qint64 received = 0;
    ReceivedFile file(meta, m_partials);
    std::exception_ptr failure;
    try {
        // A declared length that cannot match the listed size would only fill the disk. A file
        // listed as empty takes an empty body: any other would be a body without a bound.
        const std::optional<quint64> declared = exchange.request().contentLength;
        if (declared && *declared != static_cast<quint64>(meta.size))
            throw http::ConnectionBroken(incompleteText);
        file.place(m_saveDirectory, &entry->folders);
        logger.info(u"Приём «%1» (%2) → %3"_s.arg(shownName, sizeText(meta.size), file.target()));
        if (callbacks.onStarted)
            callbacks.onStarted(session, meta);
        const auto progress = [&callbacks, &session, &meta](qint64 bytes) {
            if (callbacks.onProgress)
                callbacks.onProgress(session, meta, bytes);
        };
        QCoro::Task<> streaming = streamBody(exchange, file.partial(), received, meta, shownName, progress, self);
        co_await streaming;
        file.finish();
    } catch (...) {
        failure = std::current_exception();
    }

    entry->activeIds.remove(meta.id);
    if (failure) {
        const QString reason = describeReceiveError(failure);
        logger.error(u"Приём «%1» оборвался на %2 из %3"_s.arg(shownName, sizeText(received), sizeText(meta.size)),
                     reason);
        file.discard();
        if (self && callbacks.onFailed)
            callbacks.onFailed(session, meta, reason);
        co_return jsonError(500, reason);
    }

    entry->receivedIds.insert(meta.id);
    entry->lastActivity = clock();
    const qint64 elapsed = stopwatch.elapsed();
    const double rate = elapsed > 0 ? static_cast<double>(received) * 1000.0 / static_cast<double>(elapsed) : 0.0;
    logger.info(u"Принято «%1»: %2 за %3 с (%4/с)"_s.arg(shownName, sizeText(received), secondsText(elapsed),
                                                         formatBytes(rate)));
    if (self) {
        if (callbacks.onProgress)
            callbacks.onProgress(session, meta, received);
        if (callbacks.onCompleted)
            callbacks.onCompleted(session, meta, file.target());
        if (entry->receivedIds.size() >= session.files.size())
            removeSession(entry);
    }
    co_return HttpResponse::json(200, protocol::uploadSavedAnswer(QFileInfo(file.target()).fileName()));
}

} // namespace quorvel
