/*
 * Runs the receiving HTTP server and keeps the table of transfer sessions. start() binds a port
 * and routes requests to the handlers; handleTransferRequest reads a request, enters a session in
 * m_sessions, waits in askForDecision and answers yes or no. A session leaves the table on a no,
 * without a decision in time, after idling, when too much is awaited, or at stop(). The handlers
 * are coroutines, so the table may change and the server may be destroyed while one is suspended:
 * code resuming after a co_await checks a guarded pointer first, or touches only its own frame.
 */
#include "core/transfer/receive_server.h"

#include "core/config/app_config.h"
#include "core/http/http_errors.h"
#include "core/http/tcp_connect.h"
#include "core/logging/app_log.h"
#include "core/transfer/receive_errors.h"
#include "core/protocol/transfer_protocol.h"
#include "core/util/file_names.h"
#include "core/util/freed_memory.h"
#include "core/util/visible_text.h"
#include "core/web/browser_sender.h"
#include "core/web/send_page.h"

#include <QDir>
#include <QScopeGuard>

using namespace Qt::StringLiterals;
using quorvel::http::HttpExchange;
using quorvel::http::HttpResponse;

namespace quorvel {

namespace {

const Log logger(u"server"_s);

// A coroutine, though it waits for nothing, so that bind can return it in place of a handler's
// task.
QCoro::Task<HttpResponse> serverGone()
{
    co_return jsonError(503, u"server stopped"_s);
}

// makeRouter hands this to the router. The two body errors get statuses of their own and must
// stand before the catch-all, which would answer them with 500.
HttpResponse guardResponse(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const http::BodyTooLarge &) {
        return jsonError(413, u"request body too large"_s);
    } catch (const http::BodyTimedOut &) {
        return jsonError(408, u"request body too slow"_s);
    } catch (...) {
        return jsonError(500, describeReceiveError(std::current_exception()));
    }
}

// Each handler reaches the server through a guarded pointer: a connection may outlive it.
template<typename Member>
http::HttpHandler bind(ReceiveServer *server, Member member)
{
    // The pointer is checked only when the call begins. A handler that uses the server after a
    // co_await needs a guarded pointer of its own, as handleTransferRequest has in self.
    return [server = QPointer<ReceiveServer>(server), member](HttpExchange &exchange) {
        return server ? (server.data()->*member)(exchange) : serverGone();
    };
}

} // namespace

ReceiveServer::ReceiveServer(QString deviceName, ReceiveServerCallbacks callbacks, QString selfId,
                             ReceiveServerTimings timings, QObject *parent)
    : QObject(parent)
    , m_selfId(std::move(selfId))
    , m_deviceName(std::move(deviceName))
    , m_saveDirectory(AppConfig::downloadDirectory())
    , m_callbacks(std::move(callbacks))
    , m_timings(std::move(timings))
{
    // Single shot, and started by releaseMemorySoon only while idle, so a burst of forgotten
    // sessions leads to one release.
    m_memoryRelease.setSingleShot(true);
    m_memoryRelease.setInterval(std::chrono::seconds(2));
    connect(&m_memoryRelease, &QTimer::timeout, this, [] { returnFreedMemory(); });
}

ReceiveServer::~ReceiveServer()
{
    // Runs while the members still exist; sessions left in the table are reported through
    // onSessionForgotten even here, so what that callback uses must outlive the server.
    stop();
}

quint16 ReceiveServer::port() const
{
    return m_boundServer ? m_boundServer->port() : 0;
}

http::Router ReceiveServer::makeRouter()
{
    http::Router router(guardResponse);
    router.add("GET", protocol::infoPath, bind(this, &ReceiveServer::handleInfo));
    router.add("POST", protocol::transferRequestPath, bind(this, &ReceiveServer::handleTransferRequest));
    router.add("POST", protocol::uploadPath, bind(this, &ReceiveServer::handleUpload));
    for (const QByteArray &path : web::sendPagePaths())
        router.add("GET", path, bind(this, &ReceiveServer::handleSendPage));
    return router;
}

// Calling it again while bound only returns the port in use. To bind afresh, stop() has to come
// first, as in ensureRunning.
quint16 ReceiveServer::start()
{
    if (m_boundServer)
        return port();
    if (!QDir().mkpath(m_saveDirectory))
        throw ServerStartError(u"Не удалось создать папку %1"_s.arg(m_saveDirectory));

    const qint64 base = AppConfig::httpPort();
    // Shared because the handler is copied into a new server at every attempt; all copies dispatch
    // through the same constant router.
    const auto router = std::make_shared<const http::Router>(makeRouter());
    const http::HttpHandler handler = [router](HttpExchange &exchange) { return router->dispatch(exchange); };

    QString lastError;
    for (int i = 0; i < portAttempts; ++i) {
        // Kept in 64 bits so that a port past the end is seen as out of range instead of wrapping:
        // from base 65530, the seventh candidate is 65536, which a quint16 would turn into 0.
        const qint64 candidate = base + i;
        auto server = std::make_unique<http::HttpServer>(handler, m_timings.http);
        if (m_security.isOn())
            server->serveTls(m_security.tls);
        const bool inRange = candidate >= 0 && candidate <= 65535;
        if (inRange && server->listen(QHostAddress::AnyIPv4, static_cast<quint16>(candidate))) {
            // Only a server that listens becomes m_boundServer; one that failed is destroyed at
            // the end of its round. port() reads this member, so it must be set before the log
            // line and the return below.
            m_boundServer = std::move(server);
            m_cleanupTimer = std::make_unique<QTimer>();
            connect(m_cleanupTimer.get(), &QTimer::timeout, this, &ReceiveServer::cleanupSessions);
            m_cleanupTimer->start(m_timings.cleanupInterval);
            logger.info(u"HTTP-сервер приёма слушает порт %1, файлы сохраняются в %2"_s.arg(port()).arg(m_saveDirectory));
            return port();
        }
        lastError = inRange ? server->errorString() : u"порт вне диапазона"_s;
        logger.debug(u"Порт %1 занят, пробуем следующий"_s.arg(candidate));
    }
    throw ServerStartError(u"Не удалось занять ни один порт в диапазоне %1..%2: %3"_s.arg(base)
                               .arg(base + portAttempts - 1)
                               .arg(lastError));
}

QCoro::Task<bool> ReceiveServer::isAlive()
{
    if (!m_boundServer)
        co_return false;
    // Having a server object does not prove that its socket still answers, so a real connection
    // over loopback is tried. After the wait only locals are used, which lets the server be
    // destroyed meanwhile.
    QTcpSocket probe;
    QCoro::Task<bool> connecting = http::connectWithin(probe, QHostAddress::LocalHost, port(), m_timings.aliveCheckTimeout);
    const bool connected = co_await connecting;
    probe.abort();
    co_return connected;
}

QCoro::Task<bool> ReceiveServer::ensureRunning()
{
    // The probe may take up to aliveCheckTimeout, and the server may be destroyed in that time, so
    // self is checked before any member is read.
    const QPointer<ReceiveServer> self(this);
    QCoro::Task<bool> checking = isAlive();
    const bool alive = co_await checking;
    if (!self)
        co_return false;
    if (alive)
        co_return true;
    if (m_boundServer) {
        logger.warning(u"Сокет приёма мёртв — поднимаем сервер заново"_s);
        // Without this, start() would see m_boundServer and return at once. It also gives up every
        // session, and the new search begins at the base port again, so the port may change.
        stop();
    }
    try {
        start();
        co_return true;
    } catch (const std::exception &error) {
        logger.error(u"Не удалось поднять сервер приёма"_s, QString::fromUtf8(error.what()));
        co_return false;
    }
}

// May be called at any time, also twice: the second call finds neither server nor sessions.
// Requests still waiting for a decision find their entry gone from the table when they resume, and
// come out as refused.
void ReceiveServer::stop()
{
    if (m_boundServer) {
        logger.info(u"Останавливаем HTTP-сервер приёма"_s);
        m_cleanupTimer.reset();
        // Taken out first: closing cuts connections, and nothing may reach a half-closed server.
        const std::unique_ptr<http::HttpServer> server = std::move(m_boundServer);
        server->close();
    }
    // Closing cut every upload, and a request still waiting for its answer can no longer be
    // answered on a connection that is gone: every session is given up.
    for (const SessionPtr &entry : std::exchange(m_sessions, {})) {
        if (m_callbacks.onSessionForgotten)
            m_callbacks.onSessionForgotten(entry->session);
    }
}

// The name is read for each request, so setDeviceName shows without a restart.
QCoro::Task<HttpResponse> ReceiveServer::handleInfo(HttpExchange &)
{
    co_return HttpResponse::json(200, protocol::infoAnswer(m_selfId, m_deviceName, AppConfig::osTag(),
                                                           m_security.capabilities()));
}

QCoro::Task<HttpResponse> ReceiveServer::handleSendPage(HttpExchange &exchange)
{
    // The page's routes exist whether it is on or off; the switch is read at each request, so
    // setBrowserPage acts at once.
    co_return web::sendPageAnswer(exchange.request().path, exchange.peerAddress(), m_browserPage);
}

QCoro::Task<HttpResponse> ReceiveServer::handleTransferRequest(HttpExchange &exchange)
{
    const QPointer<ReceiveServer> self(this);
    const QString peer = exchange.peerAddress().toString();
    // An address's place is taken from the head on; a place in all only once the request
    // waits for the user, so that requests still trickling in can lock out nobody else.
    if (m_waiting >= maxWaiting || m_waitingByPeer.value(peer) >= maxWaitingPerPeer) {
        logger.debug(u"Слишком много запросов ждут ответа — отказ %1"_s.arg(peer));
        co_return jsonError(429, u"too many requests waiting"_s);
    }
    // The place is held until this coroutine ends, through reading and the user's decision alike.
    // With four requests of an address in progress, its fifth gets 429. The guard gives the place
    // back on every way out, exceptions included, and drops the address at zero so that the hash
    // does not grow with each address ever seen.
    ++m_waitingByPeer[peer];
    const auto done = qScopeGuard([self, peer] {
        if (self && --self->m_waitingByPeer[peer] == 0)
            self->m_waitingByPeer.remove(peer);
    });

    QCoro::Task<QByteArray> reading = exchange.readAll(maxTransferRequestBytes, m_timings.requestBodyTimeout);
    const QByteArray body = co_await reading;
    if (!self)
        co_return jsonError(503, u"server stopped"_s);

    auto parsed = protocol::parseTransferRequest(body);
    if (const auto *rejected = std::get_if<protocol::ErrorAnswer>(&parsed))
        co_return jsonError(rejected->status, rejected->error);
    if (m_waiting >= maxWaiting) // others began waiting while this one was arriving
        co_return jsonError(429, u"too many requests waiting"_s);
    IncomingTransferSession session = std::get<IncomingTransferSession>(std::move(parsed));
    // A browser is whatever its agent says, never the device its page claims, and only the
    // page of this very server may ask, and only while that page is on.
    if (web::comesFromBrowser(exchange.request())) {
        if (!m_browserPage || !web::comesFromOwnPage(exchange.request()))
            co_return jsonError(403, u"browser request refused"_s);
        web::nameAsBrowser(session, exchange.request());
    }
    session.peerAddress = exchange.peerAddress().isNull() ? u"unknown"_s : exchange.peerAddress().toString();
    // Unlike the session id, which the sender chooses and may use again, a ticket belongs to one
    // request. endSession can therefore not hit a newer session that took over the id.
    session.ticket = ++m_lastTicket;
    notePeerKey(session, exchange, m_security);

    // No co_await stands between this search and the use of the iterator below, so the list cannot
    // change under it through another handler.
    const auto same = std::find_if(m_sessions.begin(), m_sessions.end(),
                                   [&session](const SessionPtr &e) { return e->session.sessionId == session.sessionId; });
    // A session is replaced only by the address that asked for it: anyone else could take
    // over its uploads, or have its own request answered by the user's answer to the first.
    if (same != m_sessions.end()
        && ((*same)->session.peerAddress != session.peerAddress
            || (*same)->session.peerFingerprint != session.peerFingerprint)) {
        logger.warning(u"Запрос с чужой сессией %1 от %2 отклонён"_s.arg(escapeControlCharacters(session.sessionId),
                                                                       session.peerAddress));
        co_return jsonError(409, u"session exists"_s);
    }
    const auto entry = std::make_shared<PendingSession>(PendingSession{session, {}, false, {}, {}, m_timings.clock(), body.size(), {}});
    // Goes from last to first because insert() replaces the value of an equal key: for ids a, b, a
    // it stores 2, 1 and then 0, which leaves a at 0.
    for (qsizetype i = session.files.size() - 1; i >= 0; --i)
        entry->fileIndex.insert(session.files[i].id, i); // the first of equal ids wins
    // An older request still waiting keeps its own entry alive. When it resumes, the table no
    // longer contains that entry, so it answers no whatever was decided. The service is not told
    // that the session was forgotten, as the id lives on.
    if (same != m_sessions.end())
        *same = entry;
    else
        m_sessions.append(entry);

    logger.info(u"Входящий запрос от «%1» (%2): %3 файл(ов), %4, сессия %5"_s
                    .arg(escapeControlCharacters(session.peerName), session.peerAddress)
                    .arg(session.files.size())
                    .arg(formatBytes(static_cast<double>(session.totalBytes())), escapeControlCharacters(session.sessionId)));
    logListedFiles(session.files);

    QCoro::Task<std::optional<bool>> deciding = askForDecision(session);
    const std::optional<bool> decision = co_await deciding;
    if (!self)
        co_return HttpResponse::json(200, protocol::decisionAnswer(false));

    // Ended meanwhile (told no right after the yes, before this resumed): the no holds.
    const bool accepted = decision.value_or(false) && m_sessions.contains(entry);
    logger.info(u"Сессия %1: %2"_s.arg(escapeControlCharacters(session.sessionId),
                                        accepted ? u"принята"_s : u"отклонена"_s));
    entry->accepted = accepted;
    // Idle time counts from the decision, so the time the user took to answer is not held against
    // the sender.
    entry->lastActivity = m_timings.clock();
    // Without a decision the service has to be told that the session is over. After a plain no it
    // already knows, so the entry is just removed. An entry replaced or ended meanwhile makes
    // forgetSession return false and falls to the second branch, where removing it again does
    // nothing.
    if (!decision && forgetSession(entry))
        releaseMemorySoon();
    else if (!accepted)
        removeSession(entry);
    else
        forgetAwaitedBeyondLimit(entry);
    co_return HttpResponse::json(200, protocol::decisionAnswer(accepted));
}

// Takes the session by value, since the coroutine still needs it after the wait. A missing
// callback, a null result, a std::exception from the callback, a timeout and a reported error all
// give nullopt, which the caller tells apart from a no.
QCoro::Task<std::optional<bool>> ReceiveServer::askForDecision(IncomingTransferSession session)
{
    std::shared_ptr<OneShotResult> decision;
    try {
        if (m_callbacks.onApprovalRequested)
            decision = m_callbacks.onApprovalRequested(session);
    } catch (const std::exception &error) {
        logger.error(u"Ошибка при запросе подтверждения"_s, QString::fromUtf8(error.what()));
        co_return std::nullopt;
    }
    if (!decision)
        co_return std::nullopt;

    // Counted only from here on, when there is a decision to wait for; the guard gives the place
    // back however the wait ends.
    ++m_waiting;
    const auto answered = qScopeGuard([self = QPointer<ReceiveServer>(this)] {
        if (self)
            --self->m_waiting;
    });
    // Copied into the frame because the server may be gone after the wait; nothing below it reads
    // a member directly.
    const auto limit = m_timings.approvalTimeout;
    QCoro::Task<bool> waiting = waitFor(decision, limit);
    if (!co_await waiting) {
        logger.warning(u"Решение по сессии %1 не принято за %2 с — отклоняем"_s.arg(
            escapeControlCharacters(session.sessionId), QString::number(limit.count() / 1000)));
        co_return std::nullopt;
    }
    if (decision->error()) {
        logger.error(u"Ошибка при запросе подтверждения"_s, decision->error());
        co_return std::nullopt;
    }
    co_return decision->value();
}

void ReceiveServer::logListedFiles(const QList<FileMeta> &files) const
{
    // A request may list thousands of files; the log keeps the first of them and a count.
    const qsizetype shown = std::min(files.size(), maxLoggedFilesPerRequest);
    // With 250 files, 100 lines are written and the last line counts the other 150. Names and
    // types come from the sender, hence the escaping.
    for (qsizetype i = 0; i < shown; ++i) {
        const FileMeta &file = files[i];
        logger.debug(u"  · %1 — %2 (%3)"_s.arg(escapeControlCharacters(file.name),
                                                formatBytes(static_cast<double>(file.size)),
                                                escapeControlCharacters(file.mime)));
    }
    if (files.size() > shown)
        logger.debug(u"… и ещё %1"_s.arg(files.size() - shown));
}

void ReceiveServer::cleanupSessions()
{
    const Timestamp now = m_timings.clock();
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(m_timings.sessionIdleLimit);
    // Collected first, as forgetSession changes m_sessions and would disturb the walk. A session
    // with an upload running is never idle. One waiting for its decision is not exempt, but with
    // the default timings the wait ends after 60 seconds, long before the 10 minutes.
    QList<SessionPtr> idle;
    std::copy_if(m_sessions.cbegin(), m_sessions.cend(), std::back_inserter(idle), [&](const SessionPtr &entry) {
        return entry->activeIds.isEmpty() && now - entry->lastActivity > limit;
    });
    for (const SessionPtr &entry : std::as_const(idle))
        forgetSession(entry);
    if (!idle.isEmpty())
        releaseMemorySoon();
}

namespace {

// What accepted sessions keep waiting for.
struct Awaited
{
    qsizetype files = 0;
    qsizetype bytes = 0;
    qsizetype sessions = 0;

    // Adds a session with sign 1 and takes it back with -1. One listing 500 files with 120
    // received counts as 380 files, but its request size and the session itself count in full
    // until it is forgotten.
    void count(const IncomingTransferSession &session, qsizetype received, qsizetype requestBytes, int sign)
    {
        files += sign * (session.files.size() - received);
        bytes += sign * requestBytes;
        sessions += sign;
    }
};

} // namespace

// Counts what accepted sessions await, per address and in all, then forgets quiet ones: first
// those of the accepting address, then those of whoever keeps the most. With 10 MiB requests in
// two sessions of one address, the sum of 20 MiB passes its 16 MiB, and the older session goes if
// no upload of it runs.
void ReceiveServer::forgetAwaitedBeyondLimit(const SessionPtr &accepted)
{
    const QString peerAddress = accepted->session.peerAddress;
    QHash<QString, Awaited> byPeer;
    Awaited inAll;
    const auto count = [&](const SessionPtr &entry, int sign) {
        inAll.count(entry->session, entry->receivedIds.size(), entry->requestBytes, sign);
        byPeer[entry->session.peerAddress].count(entry->session, entry->receivedIds.size(), entry->requestBytes, sign);
    };
    QList<SessionPtr> candidates;
    for (const SessionPtr &entry : std::as_const(m_sessions)) {
        if (!entry->accepted)
            continue;
        count(entry, 1);
        // The new session and those with uploads running are counted but cannot be chosen, so the
        // totals may stay over a limit once the candidates run out.
        if (entry != accepted && entry->activeIds.isEmpty())
            candidates.append(entry);
    }
    const auto peerOver = [&] {
        const Awaited ofPeer = byPeer.value(peerAddress);
        return ofPeer.files > maxAwaitedFilesPerPeer || ofPeer.bytes > maxAwaitedRequestBytesPerPeer;
    };
    const auto allOver = [&] {
        return inAll.files > maxAwaitedFiles || inAll.bytes > maxAwaitedRequestBytes
               || inAll.sessions > maxAwaitedSessions;
    };
    if (!peerOver() && !allOver())
        return;

    // The sessions longest without news go first: a sender whose files are coming renews its
    // session with every file, however long ago it asked.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const SessionPtr &a, const SessionPtr &b) { return a->lastActivity < b->lastActivity; });
    // The totals are reduced while the slot still holds its session. The slot is then emptied
    // rather than erased, so both loops below can go on over the same list and skip it.
    const auto forget = [&](SessionPtr &slot) {
        logger.warning(u"Сессия %1 от %2 забыта: её файлы так и не пришли"_s.arg(
            escapeControlCharacters(slot->session.sessionId), slot->session.peerAddress));
        count(slot, -1);
        forgetSession(std::exchange(slot, nullptr));
    };
    // An address pays with its own sessions first.
    for (SessionPtr &entry : candidates) {
        if (!peerOver())
            break;
        if (entry && entry->session.peerAddress == peerAddress)
            forget(entry);
    }
    // When all together keep too much, the address keeping the most of what is over gives up
    // a session: a neighbour filling the room with its own must not push out anyone else's.
    const auto share = [&](const SessionPtr &entry) {
        const Awaited kept = byPeer.value(entry->session.peerAddress);
        if (inAll.files > maxAwaitedFiles)
            return kept.files;
        return inAll.bytes > maxAwaitedRequestBytes ? kept.bytes : kept.sessions;
    };
    // Shares are taken anew each round, since every forgotten session changes them. On equal
    // shares the strict comparison keeps the first candidate, the one longest without news. With
    // 65 sessions, 40 of one address and 25 of another, the first address loses its quietest
    // candidate, and 64 fit again.
    while (allOver()) {
        SessionPtr *chosen = nullptr;
        qsizetype most = -1;
        for (SessionPtr &entry : candidates) {
            if (entry && share(entry) > most) {
                most = share(entry);
                chosen = &entry;
            }
        }
        // All candidates are used up; without this exit the loop would never end while a limit is
        // still passed.
        if (!chosen)
            break;
        forget(*chosen);
    }
    releaseMemorySoon();
}

// A call while the timer runs does not restart it, so steady calls cannot put the release off.
void ReceiveServer::releaseMemorySoon()
{
    // A forgotten list of thousands of long names leaves its peak in the allocator; it is
    // free once the snapshots that still show it have been replaced, a moment later.
    if (!m_memoryRelease.isActive())
        m_memoryRelease.start();
}

// Null when no session has the id. The caller shares ownership, so the entry stays valid even if
// it leaves the table.
ReceiveServer::SessionPtr ReceiveServer::findSession(const QString &sessionId) const
{
    for (const SessionPtr &entry : m_sessions) {
        if (entry->session.sessionId == sessionId)
            return entry;
    }
    return nullptr;
}

std::optional<QString> ReceiveServer::endSession(quint64 ticket)
{
    const auto found = std::find_if(m_sessions.cbegin(), m_sessions.cend(),
                                    [ticket](const SessionPtr &entry) { return entry->session.ticket == ticket; });
    if (found == m_sessions.cend())
        return std::nullopt;
    // A copy of the pointer, because removing the entry invalidates the iterator while the id is
    // still needed for the result. A request whose yes has not yet been sent finds its entry
    // missing and answers no.
    const SessionPtr entry = *found;
    logger.info(u"Сессия %1 отклонена: её файлы больше не принимаются"_s.arg(escapeControlCharacters(entry->session.sessionId)));
    removeSession(entry);
    releaseMemorySoon();
    return entry->session.sessionId;
}

bool ReceiveServer::removeSession(const SessionPtr &entry)
{
    // Compares pointers, not session ids, so a newer entry with the same id stays.
    return m_sessions.removeAll(entry) > 0;
}

bool ReceiveServer::forgetSession(const SessionPtr &entry)
{
    // An entry already replaced by a newer request of the same id must not take that one's
    // items with it.
    if (!removeSession(entry))
        return false;
    // Called after the removal, so a callback that looks at the server no longer finds the
    // session, and a second call for the same entry reports nothing.
    if (m_callbacks.onSessionForgotten)
        m_callbacks.onSessionForgotten(entry->session);
    return true;
}

} // namespace quorvel
