/*
 * Keeps one list of transfer items for both directions and publishes its changes as signals.
 * Sending adds a row per file, then a detached coroutine asks the receiver for approval and runs
 * the uploads. Receiving is driven by the server's callbacks, and each request waits on a result
 * that an answer, a withdrawal or shutdown completes. Both paths change the rows in m_items, and
 * retally must see each change of status so that m_order and the session tallies stay in step with
 * them. Publication emits a snapshot first, then the items finished since the last one.
 */
#include "core/transfer/transfer_service.h"

#include "core/logging/app_log.h"
#include "core/util/detached.h"
#include "core/util/ids.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const QString cancelledText = QString::fromUtf16(cancelledErrorText);

// A row is keyed by session and file together: session "a1" and file "f2" give "a1:f2".
QString itemIdOf(const QString &sessionId, const QString &fileId)
{
    return sessionId + u':' + fileId;
}

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// The items of one session in one direction: a session id is the sender's, so a peer may
// name one of ours.
QString groupOf(TransferDirection direction, const QString &sessionId)
{
    return directionName(direction) + u':' + sessionId;
}

// Picks the stage from status and direction: an incoming item awaiting approval is queued, while
// an outgoing one in the same status already counts as running.
ItemOrder::Stage stageOf(const TransferItem &item)
{
    if (!isActive(item.status))
        return ItemOrder::Stage::finished;
    // A peer may list thousands of files and send them late or never; the files we send are
    // the user's own choice, each of them shown.
    if (item.direction == TransferDirection::incoming && item.status == TransferStatus::awaitingApproval)
        return ItemOrder::Stage::queued;
    return ItemOrder::Stage::running;
}

} // namespace

// serverCallbacks() runs while members are still being constructed. That works because it only
// stores lambdas capturing this; they touch members when the server calls them later.
TransferService::TransferService(QString deviceName, QString selfId, TransferServiceOptions options, QObject *parent)
    : QObject(parent)
    , m_selfId(selfId)
    , m_options(std::move(options))
    , m_client(deviceName, selfId, m_options.client)
    , m_server(deviceName, serverCallbacks(), selfId, m_options.server)
{
    m_client.setSecurity(m_options.security);
    m_server.setSecurity(m_options.security);
    connect(&m_client, &SendClient::sessionEncrypted, this, &TransferService::noteEncrypted);
    if (!m_options.partialJournal.isEmpty())
        m_server.keepPartialJournal(m_options.partialJournal);
    // Single shot: publish() starts it again each time. When it runs out with nothing dirty it
    // stays idle, and the next change goes out at once.
    m_publishTimer.setSingleShot(true);
    connect(&m_publishTimer, &QTimer::timeout, this, [this] {
        if (m_dirty)
            publish();
    });
}

TransferService::~TransferService()
{
    dispose();
}

quint16 TransferService::start()
{
    return m_server.start();
}

QCoro::Task<bool> TransferService::ensureRunning()
{
    return m_server.ensureRunning();
}

void TransferService::setDeviceName(const QString &name)
{
    m_server.setDeviceName(name);
    m_client.setDeviceName(name);
}

// Translates the server's events into changes of rows, finding each row by the session and file
// ids the event carries.
ReceiveServerCallbacks TransferService::serverCallbacks()
{
    ReceiveServerCallbacks callbacks;
    callbacks.onApprovalRequested = [this](const IncomingTransferSession &session) {
        return onApprovalRequested(session);
    };
    callbacks.onStarted = [this](const IncomingTransferSession &session, const FileMeta &file) {
        update(itemIdOf(session.sessionId, file.id), {.status = TransferStatus::inProgress});
    };
    callbacks.onProgress = [this](const IncomingTransferSession &session, const FileMeta &file, qint64 bytes) {
        reportProgress(itemIdOf(session.sessionId, file.id), bytes);
    };
    callbacks.onCompleted = [this](const IncomingTransferSession &session, const FileMeta &file, const QString &path) {
        finish(itemIdOf(session.sessionId, file.id), TransferStatus::completed, std::nullopt, path);
    };
    callbacks.onFailed = [this](const IncomingTransferSession &session, const FileMeta &file, const QString &error) {
        finish(itemIdOf(session.sessionId, file.id), TransferStatus::failed, error);
    };
    callbacks.onSessionForgotten = [this](const IncomingTransferSession &session) { forgetIncoming(session); };
    return callbacks;
}

// Registers the files as rows awaiting approval and returns the session id at once; the asking and
// sending go on in the detached coroutine. Paths that are no regular file are left out, and if
// none remains it throws before any row or token exists, so there is nothing to undo.
QString TransferService::sendFiles(const QList<OutgoingFile> &files, const RemoteDevice &device)
{
    const QString sessionId = generateId();
    QList<Outgoing> outgoing;
    // Made at the first send and kept for later ones.
    if (!m_fileTypes)
        m_fileTypes.emplace();
    for (const OutgoingFile &file : files) {
        const QFileInfo info(file.path);
        // A file of a picked folder is sent as itself, never through a link put in its place,
        // and its upload checks that it is still this file before a byte leaves.
        const bool followLink = !file.folder;
        // isFile() looks through a link to its target, so a link to a regular file passes it; the
        // second test is what keeps links inside a picked folder out.
        if (!info.isFile() || (!followLink && info.isSymbolicLink()))
            continue;
        outgoing.append({FileMeta{generateId(6), info.fileName(), info.size(), m_fileTypes->typeOf(info.fileName()),
                                  file.relativePath},
                         file.path, identityOfPath(file.path), followLink});
    }
    if (outgoing.isEmpty())
        throw TransferFailure(u"Файлы не найдены на диске"_s);

    // One token for the whole session, stored under each item id: cancelling any one item cancels
    // all files of the session that are still going.
    const auto token = std::make_shared<CancellationToken>();
    const Timestamp startedAt = m_options.clock();
    const QString group = groupOf(TransferDirection::outgoing, sessionId);
    for (const Outgoing &file : std::as_const(outgoing)) {
        const QString itemId = itemIdOf(sessionId, file.meta.id);
        m_tokens.insert(itemId, token);
        addItem(TransferItem{itemId, sessionId, TransferDirection::outgoing, file.meta, device.id, device.name,
                             TransferStatus::awaitingApproval, 0, 0.0, std::nullopt, std::nullopt, startedAt,
                             std::nullopt},
                group);
    }
    dropOldestFinishedBeyondLimit();
    changed();
    startDetached(runOutgoingSession(device, sessionId, outgoing, token), "исходящая сессия");
    return sessionId;
}

// Takes its arguments by value because they must outlive the caller, which returns while this is
// suspended. Asks for approval first, ends the rows on error or refusal, and otherwise hands the
// files to SessionUploads, whose hooks report back by index.
QCoro::Task<> TransferService::runOutgoingSession(RemoteDevice device, QString sessionId, QList<Outgoing> files,
                                                  std::shared_ptr<CancellationToken> token)
{
    // The service may be destroyed while this coroutine is suspended; the pointer then turns null,
    // and every use of the service after a wait has to check it first.
    const QPointer<TransferService> self(this);
    QList<FileMeta> metas;
    for (const Outgoing &file : std::as_const(files))
        metas.append(file.meta);

    bool accepted = false;
    std::optional<QString> sessionError;
    try {
        QCoro::Task<bool> asking = m_client.requestApproval(token, metas, sessionId, device);
        accepted = co_await asking;
    } catch (const TransferCancelled &) {
        sessionError = cancelledText;
    } catch (const TransferFailure &failure) {
        // An error that arrives after cancelling is shown as the cancellation, not as the network
        // or protocol failure it surfaced as.
        sessionError = token->isCancelled() ? cancelledText : failure.message();
    } catch (const std::exception &error) {
        sessionError = token->isCancelled() ? cancelledText : describe(error);
    }
    if (!self)
        co_return;
    // The answer may come in just as the user cancels; the cancellation wins even over an
    // acceptance.
    if (!sessionError && token->isCancelled())
        sessionError = cancelledText;
    if (sessionError) {
        failSession(sessionId, *sessionError);
        co_return;
    }
    if (!accepted) {
        declineSession(sessionId, TransferDirection::outgoing, u"Получатель отклонил передачу"_s);
        co_return;
    }

    QList<SessionUploads::File> uploads;
    for (const Outgoing &file : std::as_const(files))
        uploads.append({file.path, file.meta, file.chosen, file.followLink});
    // Hooks name a file by its index in uploads, which is filled in the order of files, so the
    // same index finds its item id here.
    const auto itemIdAt = [sessionId, files](qsizetype index) { return itemIdOf(sessionId, files.at(index).meta.id); };
    SessionUploads::Hooks hooks;
    hooks.started = [self, itemIdAt](qsizetype index) {
        if (self)
            self->update(itemIdAt(index), {.status = TransferStatus::inProgress});
    };
    hooks.progress = [self, itemIdAt](qsizetype index, qint64 sent) {
        if (self)
            self->reportProgress(itemIdAt(index), sent);
    };
    // A cancelled file ends here too, as failed with the cancellation text. The token goes last,
    // after which cancelOutgoing finds nothing for this item.
    hooks.finished = [self, itemIdAt](qsizetype index, std::optional<QString> failure) {
        if (!self)
            return;
        const QString itemId = itemIdAt(index);
        if (failure)
            self->finish(itemId, TransferStatus::failed, failure);
        else
            self->finish(itemId, TransferStatus::completed);
        self->m_tokens.remove(itemId);
    };
    // Lives in the coroutine's frame until run() completes, so the uploads may refer to it
    // throughout. Nothing after the wait touches the service, hence no check of self there.
    SessionUploads sending(m_client, token, sessionId, device, uploads, hooks, m_options.uploads);
    QCoro::Task<> running = sending.run();
    co_await running;
}

// Encryption becomes known only once the session is being asked about, after its rows were added,
// so it is filled in on those still active.
void TransferService::noteEncrypted(const QString &sessionId, const Encryption &encryption)
{
    for (const QString &itemId : m_order.activeOf(groupOf(TransferDirection::outgoing, sessionId)))
        update(itemId, {.encryption = encryption});
}

// Returns a result that is still open unless a listener answers during the signal. It is completed
// by respondToIncoming, withdrawIncoming or dispose.
std::shared_ptr<OneShotResult> TransferService::onApprovalRequested(const IncomingTransferSession &session)
{
    auto decision = std::make_shared<OneShotResult>();
    // The same address asking again for a session replaces it: the question about the old
    // request is answered no and withdrawn, and the new one is a question of its own.
    const auto replaced = std::find_if(m_approvals.cbegin(), m_approvals.cend(), [&session](const Approval &approval) {
        return approval.sessionId == session.sessionId;
    });
    if (replaced != m_approvals.cend())
        withdrawIncoming(replaced.key());
    dropUnstartedIncoming(session.sessionId);
    // Stored before the signal below, so a listener that answers from within its slot already
    // finds the ticket.
    m_approvals.insert(session.ticket, {session.sessionId, decision});
    const Timestamp startedAt = m_options.clock();
    const QString group = groupOf(TransferDirection::incoming, session.sessionId);
    for (const FileMeta &file : session.files) {
        addItem(TransferItem{itemIdOf(session.sessionId, file.id), session.sessionId, TransferDirection::incoming, file,
                             session.peerId, session.peerName, TransferStatus::awaitingApproval, 0, 0.0, std::nullopt,
                             std::nullopt, startedAt, std::nullopt, session.encryption},
                group);
    }
    dropOldestFinishedBeyondLimit();
    // Published directly, not through changed(), so that listeners have the new rows before they
    // hear of the request.
    publish();
    if (!m_disposed)
        emit incomingRequest(session);
    return decision;
}

// Answers by ticket, not session id, so an answer to a replaced request cannot hit the newer one.
// Returns whether the answer took effect: a yes for a ticket no longer waiting gives false, a late
// no gives true if the server still had something to end.
bool TransferService::respondToIncoming(quint64 ticket, bool accept)
{
    const QString declinedText = u"Вы отклонили передачу"_s;
    if (const auto waiting = m_approvals.constFind(ticket); waiting != m_approvals.cend()) {
        // Copied because erasing destroys the entry, while its result and session id are still
        // needed.
        const Approval approval = *waiting;
        m_approvals.erase(waiting);
        approval.decision->complete(accept);
        if (!accept)
            declineSession(approval.sessionId, TransferDirection::incoming, declinedText);
        return true;
    }
    if (accept)
        return false;
    // Decided on already: the no still ends what the server keeps of that very request.
    const std::optional<QString> ended = m_server.endSession(ticket);
    if (ended)
        declineSession(*ended, TransferDirection::incoming, declinedText);
    return ended.has_value();
}

// An unknown or already ended item has no token, so the call does nothing for it.
void TransferService::cancelOutgoing(const QString &itemId)
{
    if (const auto token = m_tokens.value(itemId))
        token->cancel();
}

// Runs once; later calls return at the top. Work is cancelled and open questions are answered no
// before the server and client are stopped, so nothing is left waiting on an answer.
void TransferService::dispose()
{
    if (m_disposed)
        return;
    for (const auto &token : std::as_const(m_tokens))
        token->cancel();
    for (const Approval &approval : std::as_const(m_approvals))
        approval.decision->complete(false);
    m_approvals.clear();
    m_stopping = true; // what the server gives up now ends with the run, not as news
    m_server.stop();
    m_client.dispose();
    if (m_dirty)
        publish();
    // Set last: publish() emits nothing once it is set, and the final publication above would be
    // lost.
    m_disposed = true;
}

void TransferService::addItem(TransferItem item, const QString &group)
{
    // One id is one row: a request that names a session again replaces its items.
    const auto existing = m_items.constFind(item.id);
    // Must come before the insert, which overwrites the old row this points at. Replacing an
    // active row by an active one thus leaves the session's count unchanged.
    retally(existing != m_items.cend() ? &*existing : nullptr, &item);
    m_order.insert(item.id, group, item.startedAt, stageOf(item));
    m_items.insert(item.id, std::move(item));
}

// Takes only inactive rows, so the list can stay above maxKeptItems while many are active. No
// retally is needed: a finished row has already left the active count.
void TransferService::dropOldestFinishedBeyondLimit()
{
    const qsizetype excess = m_items.size() - maxKeptItems;
    if (excess <= 0)
        return;
    for (const QString &itemId : m_order.oldestInactive(excess)) {
        m_order.remove(itemId);
        m_items.remove(itemId);
    }
}

// During shutdown the rows are left as they are, since m_stopping is set before the server stops.
void TransferService::forgetIncoming(const IncomingTransferSession &session)
{
    if (m_stopping)
        return;
    withdrawIncoming(session.ticket);
    if (dropUnstartedIncoming(session.sessionId))
        changed();
}

void TransferService::withdrawIncoming(quint64 ticket)
{
    const auto waiting = m_approvals.constFind(ticket);
    if (waiting == m_approvals.cend())
        return;
    // Keeps the result alive past the erase. The entry goes first, so code that runs on completion
    // no longer finds the question open.
    const std::shared_ptr<OneShotResult> decision = waiting->decision;
    m_approvals.erase(waiting);
    decision->complete(false);
    emit incomingWithdrawn(ticket);
}

// Returns whether any row was removed, leaving it to the caller to publish.
bool TransferService::dropUnstartedIncoming(const QString &sessionId)
{
    // Items that were under way or are done stay; the rest will never come.
    const qsizetype before = m_items.size();
    for (const QString &itemId : m_order.activeOf(groupOf(TransferDirection::incoming, sessionId))) {
        const auto it = m_items.constFind(itemId);
        if (it->status != TransferStatus::awaitingApproval)
            continue;
        // Reads the row, so it has to run before the erase; a null second argument means the item
        // is gone.
        retally(&*it, nullptr);
        m_order.remove(itemId);
        m_items.erase(it);
    }
    return m_items.size() != before;
}

// Ignores ids without a row, as events may still come for an item that was dropped. Fields not set
// in the change keep their value, and the tally is touched only when the status differs.
void TransferService::update(const QString &itemId, const TransferItemChange &change)
{
    const auto it = m_items.find(itemId);
    if (it == m_items.end())
        return;
    TransferItem updated = it->copyWith(change);
    if (updated.status != it->status)
        retally(&*it, &updated);
    *it = std::move(updated);
    changed();
}

void TransferService::reportProgress(const QString &itemId, qint64 bytes)
{
    const Timestamp now = m_options.clock();
    // Made at the item's first report and reused until finish() erases it. That first report falls
    // at the meter's own starting time, too early to give a rate.
    auto meter = m_meters.try_emplace(itemId, now).first;
    update(itemId, {.bytesTransferred = bytes, .bytesPerSecond = meter->second.update(bytes, now)});
}

// Ends a row as completed or failed and queues it for itemFinished with the tally as of this
// moment, so each queued item carries its own count even if several go out together.
void TransferService::finish(const QString &itemId, TransferStatus status, std::optional<QString> error,
                             std::optional<QString> savedPath)
{
    m_meters.erase(itemId);
    const auto it = m_items.find(itemId);
    if (it == m_items.end()) {
        changed();
        return;
    }
    // A completed file shows its full size even if the last progress report came short of it; a
    // failed one keeps the bytes it had reached.
    const std::optional<qint64> size =
        status == TransferStatus::completed ? std::optional<qint64>(it->meta.size) : std::nullopt;
    TransferItem finished = it->copyWith({.status = status, .bytesTransferred = size, .bytesPerSecond = 0.0,
                                          .error = error, .savedPath = savedPath, .finishedAt = m_options.clock()});
    const SessionTally tally = retally(&*it, &finished);
    *it = finished;
    m_finishedToPublish.append({std::move(finished), tally});
    // The end of a session is told at once, not after the interval: whoever waits on it (a
    // summary, the next part of a send) should not wait for nothing, and it comes once a session.
    if (tally.active == 0) {
        m_dirty = true;
        publish();
        return;
    }
    changed();
}

void TransferService::failSession(const QString &sessionId, const QString &error)
{
    // Its items that ended before had their tokens removed as they ended.
    for (const QString &itemId : m_order.activeOf(groupOf(TransferDirection::outgoing, sessionId))) {
        finish(itemId, TransferStatus::failed, error);
        m_tokens.remove(itemId);
    }
}

// Unlike finish(), this queues nothing for itemFinished: declined items show up only in the
// snapshot.
void TransferService::declineSession(const QString &sessionId, TransferDirection direction, const QString &error)
{
    const Timestamp now = m_options.clock();
    // Only items still waiting can be declined; finished ones keep their outcome, and those
    // under way end as they end.
    for (const QString &itemId : m_order.activeOf(groupOf(direction, sessionId))) {
        TransferItem &item = m_items[itemId];
        if (item.status != TransferStatus::awaitingApproval)
            continue;
        TransferItem declined = item.copyWith({.status = TransferStatus::declined, .error = error, .finishedAt = now});
        // Compares old and new status, so it must precede the assignment that overwrites the old
        // row.
        retally(&item, &declined);
        item = std::move(declined);
        m_tokens.remove(itemId);
    }
    changed();
}

// Moves one item's change into its session's counts: a null before means a new item, a null after
// a removed one, and at least one must be given. Active items are counted over both directions,
// completed ones per direction. Adding three files gives 1, 2, 3 active; completing one then
// returns 2 active and 1 completed.
SessionTally TransferService::retally(const TransferItem *before, const TransferItem *after)
{
    const TransferItem &item = after ? *after : *before;
    const auto found = m_tallies.find(item.sessionId);
    Tallies &tallies = found != m_tallies.end() ? *found : m_tallies[item.sessionId];
    const auto direction = static_cast<size_t>(item.direction);
    const bool wasActive = before && isActive(before->status);
    const bool isNowActive = after && isActive(after->status);
    tallies.active += (isNowActive ? 1 : 0) - (wasActive ? 1 : 0);
    if (after)
        m_order.setStage(after->id, stageOf(*after));
    // Counts only the step into completed, so changing a row that is already completed does not
    // count it twice.
    if (after && after->status == TransferStatus::completed && (!before || before->status != TransferStatus::completed))
        ++tallies.completed[direction];
    // Copied out first, because removing the entry below leaves the reference dangling.
    const SessionTally tally{tallies.active, tallies.completed[direction]};
    // A session with nothing active has ended; a request that names it again starts afresh.
    if (tallies.active <= 0)
        m_tallies.remove(item.sessionId);
    return tally;
}

// Relies on each id in m_order having a row in m_items, as the lookup is not checked; whoever adds
// or removes one must do the same to the other.
QList<TransferItem> TransferService::snapshot() const
{
    const QStringList ids = m_order.newestAndActive(snapshotNewest);
    QList<TransferItem> snapshot;
    snapshot.reserve(ids.size());
    for (const QString &itemId : ids)
        snapshot.append(*m_items.constFind(itemId));
    return snapshot;
}

// With an interval of 100 ms, changes at 0, 30 and 60 ms give a publication at 0 and one at 100 ms
// that covers the last two.
void TransferService::changed()
{
    m_dirty = true;
    // Every change is published, but at most once per interval: a session of thousands of
    // small files would otherwise copy thousands of items thousands of times. Finished items
    // wait for the same publication, right after its snapshot.
    if (!m_publishTimer.isActive())
        publish();
}

void TransferService::publish()
{
    // Flag and timer are set before any signal, so a slot that causes changed() only marks the
    // list dirty for the next interval instead of publishing from within this one.
    m_dirty = false;
    m_publishTimer.start(m_options.publishInterval);
    if (m_disposed)
        return;
    emit transfersChanged(snapshot());
    // The queue is emptied before the loop, so an item finished by a slot joins a fresh list and
    // not the one being walked.
    for (const auto &[item, tally] : std::exchange(m_finishedToPublish, {}))
        emit itemFinished(item, tally);
}

} // namespace quorvel
