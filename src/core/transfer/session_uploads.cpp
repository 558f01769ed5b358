#include "core/transfer/session_uploads.h"

#include "core/logging/app_log.h"
#include "core/util/detached.h"
#include "core/util/visible_text.h"

#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"client"_s);
const QString cancelledText = QString::fromUtf16(cancelledErrorText);

// A receiver busy with other uploads of the same address (another session, another copy of
// ours) is asked again, less often each time, while the session still moves (see stallLimit).
constexpr std::chrono::milliseconds firstBusyPause(100);
constexpr std::chrono::milliseconds longestBusyPause(2000);

} // namespace

SessionUploads::SessionUploads(SendClient &client, std::shared_ptr<CancellationToken> token, QString sessionId,
                               RemoteDevice device, QList<File> files, Hooks hooks, SessionUploadLimits limits)
    : m_client(client)
    , m_token(std::move(token))
    , m_sessionId(std::move(sessionId))
    , m_device(std::move(device))
    , m_files(std::move(files))
    , m_hooks(std::move(hooks))
    , m_limits(limits)
    , m_begun(m_files.size(), false)
    , m_laneLimit(std::max(1, limits.maxInFlight))
{
    for (qsizetype index = 0; index < m_files.size(); ++index)
        m_queue.push_back(index);
}

SessionUploads::~SessionUploads() = default;

SessionUploads::Outcome SessionUploads::outcomeOf(Ended ended, bool othersRun, bool mayWaitMore)
{
    switch (ended) {
    case Ended::completed:
        return Outcome::done;
    case Ended::busy:
    case Ended::unserved:
        // The receiver takes no more at once: the uploads running carry the file later, or,
        // with none of this session's running, it is asked again a little later.
        return othersRun ? Outcome::retryElsewhere : mayWaitMore ? Outcome::retryLater : Outcome::failed;
    case Ended::notTaken:
        return othersRun ? Outcome::retryElsewhere : Outcome::failed;
    case Ended::cancelled:
    case Ended::failed:
        break;
    }
    return Outcome::failed;
}

QCoro::Task<> SessionUploads::run()
{
    const QPointer<SessionUploads> self(this);
    m_clock.start();
    m_lastMoved.start();
    addLanes();
    while (self && !m_lanes.isEmpty())
        co_await m_allEnded.wait(std::chrono::hours(1));
    if (!self)
        co_return;
    noteInFlight(0);
    logger.info(u"Сессия %1: %2 файл(ов), одновременно в среднем %3, не больше %4"_s.arg(m_sessionId)
                    .arg(m_files.size())
                    .arg(averageInFlight(), 0, 'f', 1)
                    .arg(m_mostInFlight));
}

double SessionUploads::averageInFlight() const
{
    const qint64 elapsed = m_lastChangeMs;
    return elapsed > 0 ? static_cast<double>(m_inFlightMs) / static_cast<double>(elapsed) : m_mostInFlight;
}

std::optional<qsizetype> SessionUploads::takeNext()
{
    // Behind large files in flight another upload adds nothing: this lane ends, and one is
    // added again once they near their end.
    if (m_queue.empty() || (m_lanes.size() > 1 && unsent() >= m_limits.unsentWindow))
        return std::nullopt;
    const qsizetype index = m_queue.front();
    m_queue.pop_front();
    return index;
}

qint64 SessionUploads::unsent() const
{
    qint64 bytes = 0;
    for (const auto &lane : std::as_const(m_lanes)) {
        if (lane->file)
            bytes += m_files.at(*lane->file).meta.size - lane->sent;
    }
    return bytes;
}

void SessionUploads::addLanes()
{
    // A session always has one lane while files wait, if only to end them as cancelled. Another
    // is added for each upload answered since the last was added (so that a receiver that
    // serves fewer connections is not flooded with them), while the peer has room beside every
    // other session's.
    while (!m_queue.empty()
           && (m_lanes.isEmpty()
               || (!m_token->isCancelled() && m_lanes.size() < m_laneLimit && m_answeredSinceAdded > 0
                   && unsent() < m_limits.unsentWindow
                   && m_client.uploadsRunningTo(m_device) < m_limits.maxInFlight))) {
        auto lane = std::make_shared<Lane>();
        lane->number = m_nextLaneNumber++;
        m_lanes.append(lane);
        m_answeredSinceAdded = 0;
        startDetached(runLane(lane), "поток отправки сессии");
    }
}

void SessionUploads::noteInFlight(int delta)
{
    const qint64 now = m_clock.elapsed();
    m_inFlightMs += static_cast<qint64>(m_inFlight) * (now - m_lastChangeMs);
    m_lastChangeMs = now;
    m_inFlight += delta;
    m_mostInFlight = std::max(m_mostInFlight, m_inFlight);
}

void SessionUploads::laneEnded()
{
    if (!m_lanes.isEmpty())
        return;
    if (!m_queue.empty())
        addLanes();
    else
        m_allEnded.wakeLater();
}

QCoro::Task<> SessionUploads::runLane(std::shared_ptr<Lane> lane)
{
    const QPointer<SessionUploads> self(this);
    const QPointer<SendClient> client(&m_client);
    std::chrono::milliseconds busyPause = firstBusyPause;
    while (const std::optional<qsizetype> taken = takeNext()) {
        const qsizetype index = *taken;
        if (m_token->isCancelled() || !client) {
            m_hooks.finished(index, cancelledText);
            continue;
        }
        if (goesPipelined(index)) {
            QCoro::Task<Outcome> pipelining = pipelineOnce(lane, index);
            const Outcome outcome = co_await pipelining;
            if (!self)
                co_return;
            if (outcome == Outcome::retryElsewhere) {
                m_laneLimit = std::max<int>(1, static_cast<int>(m_lanes.size()) - 1);
                logger.info(u"Сессия %1: соединение %2 не принято, передача идёт по %3"_s.arg(m_sessionId)
                                .arg(lane->number)
                                .arg(m_laneLimit));
                break;
            }
            if (outcome == Outcome::retryLater) {
                QCoro::Task<> pause = QCoro::sleepFor(busyPause);
                co_await pause;
                if (!self)
                    co_return;
                busyPause = std::min(busyPause * 2, longestBusyPause);
                continue;
            }
            busyPause = firstBusyPause;
            addLanes();
            continue;
        }
        QCoro::Task<Attempt> uploading = uploadOnce(lane, index);
        const Attempt attempt = co_await uploading;
        if (!self)
            co_return;
        const bool othersRun = m_lanes.size() > 1;
        const bool mayWaitMore = m_lastMoved.elapsed() < m_limits.stallLimit.count();
        const Outcome outcome = outcomeOf(attempt.ended, othersRun, mayWaitMore);
        if (outcome == Outcome::retryElsewhere) {
            // Given back to the lanes still running, which take it next; this one ends.
            m_queue.push_front(index);
            m_laneLimit = std::max<int>(1, static_cast<int>(m_lanes.size()) - 1);
            logger.info(u"Сессия %1: соединение %2 не принято, передача идёт по %3"_s.arg(m_sessionId)
                            .arg(lane->number)
                            .arg(m_laneLimit));
            break;
        }
        if (outcome == Outcome::retryLater) {
            m_queue.push_front(index);
            QCoro::Task<> pause = QCoro::sleepFor(busyPause);
            co_await pause;
            if (!self)
                co_return;
            busyPause = std::min(busyPause * 2, longestBusyPause);
            continue;
        }
        busyPause = firstBusyPause;
        endFile(index, attempt, outcome);
        addLanes();
    }
    if (!self)
        co_return;
    m_lanes.removeOne(lane);
    laneEnded();
}

QCoro::Task<SessionUploads::Attempt> SessionUploads::uploadOnce(std::shared_ptr<Lane> lane, qsizetype index)
{
    const QPointer<SessionUploads> self(this);
    const File file = m_files.at(index);
    lane->file = index;
    lane->sent = 0;
    lane->token = std::make_shared<CancellationToken>();
    m_token->whenCancelled(lane->token.get(), [token = lane->token] { token->cancel(); });
    if (!std::exchange(m_begun[index], true))
        m_hooks.started(index);
    m_lookahead.next.reset();
    if (!m_queue.empty())
        m_lookahead.next = m_files.at(m_queue.front());

    const auto progress = [self, lane, index](qint64 sent) {
        if (!self)
            return;
        lane->sent = sent;
        self->m_lastMoved.start();
        self->m_hooks.progress(index, sent);
        // Nearing the end of a large file makes room for the next; added from the loop,
        // not from inside the upload that reports.
        if (self->m_lanes.size() < self->m_laneLimit) {
            QTimer::singleShot(0, self.data(), [self] {
                if (self)
                    self->addLanes();
            });
        }
    };
    noteInFlight(+1);
    std::exception_ptr failure;
    try {
        QCoro::Task<> uploading = m_client.uploadFile(lane->token, file, progress, m_sessionId, m_device, &m_lookahead);
        co_await uploading;
    } catch (...) {
        failure = std::current_exception();
    }
    const Attempt attempt = attemptOf(failure);
    if (self) {
        noteInFlight(-1);
        lane->file.reset();
        lane->token.reset();
    }
    co_return attempt;
}

bool SessionUploads::goesPipelined(qsizetype index) const
{
    return m_device.pipelinedUploads && m_files.at(index).meta.size <= SendClient::pipelinedFileLimit;
}

SessionUploads::Attempt SessionUploads::attemptOf(std::exception_ptr failure)
{
    Attempt attempt;
    if (!failure) {
        attempt.ended = Ended::completed;
        return attempt;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const TransferCancelled &) {
        attempt.ended = Ended::cancelled;
    } catch (const UploadNotTaken &notTaken) {
        attempt.ended = notTaken.why() == UploadNotTaken::Why::busy       ? Ended::busy
                        : notTaken.why() == UploadNotTaken::Why::unserved ? Ended::unserved
                                                                          : Ended::notTaken;
        attempt.error = notTaken.message();
    } catch (const TransferFailure &error) {
        attempt.error = error.message();
    } catch (const std::exception &error) {
        attempt.error = QString::fromUtf8(error.what());
    }
    return attempt;
}

QCoro::Task<SessionUploads::Outcome> SessionUploads::pipelineOnce(std::shared_ptr<Lane> lane, qsizetype first)
{
    const QPointer<SessionUploads> self(this);
    lane->file.reset();
    lane->sent = 0;
    lane->token = std::make_shared<CancellationToken>();
    m_token->whenCancelled(lane->token.get(), [token = lane->token] { token->cancel(); });
    // Files given back by an answer that asks for another attempt; they go first again.
    QList<qsizetype> again;
    Outcome last = Outcome::done;

    PipelineSteps steps;
    steps.next = [this]() -> std::optional<PipelinedFile> {
        if (m_token->isCancelled() || m_queue.empty() || !goesPipelined(m_queue.front()))
            return std::nullopt;
        const qsizetype index = m_queue.front();
        m_queue.pop_front();
        return PipelinedFile{index, m_files.at(index)};
    };
    steps.written = [this](qsizetype index) {
        if (!std::exchange(m_begun[index], true))
            m_hooks.started(index);
        noteInFlight(+1);
    };
    steps.answered = [this, &again, &last](qsizetype index, std::exception_ptr failure) {
        noteInFlight(-1);
        const Attempt attempt = attemptOf(failure);
        const bool othersRun = m_lanes.size() > 1;
        const bool mayWaitMore = m_lastMoved.elapsed() < m_limits.stallLimit.count();
        const Outcome outcome = outcomeOf(attempt.ended, othersRun, mayWaitMore);
        last = outcome;
        if (outcome == Outcome::retryElsewhere || outcome == Outcome::retryLater) {
            again.append(index);
            return;
        }
        if (outcome == Outcome::done) {
            m_lastMoved.start();
            m_hooks.progress(index, m_files.at(index).meta.size);
        }
        endFile(index, attempt, outcome);
        // A link whose round trip is longer than a pipeline's worth of files takes more lanes;
        // added from the loop, not from inside the pipeline that reports.
        if (outcome == Outcome::done && m_lanes.size() < m_laneLimit) {
            const QPointer<SessionUploads> self(this);
            QTimer::singleShot(0, this, [self] {
                if (self)
                    self->addLanes();
            });
        }
    };

    QList<qsizetype> unanswered;
    try {
        QCoro::Task<QList<qsizetype>> uploading =
            m_client.uploadPipelined(lane->token, PipelinedFile{first, m_files.at(first)}, steps, m_sessionId, m_device);
        unanswered = co_await uploading;
    } catch (...) {
        // Nothing of it was written: the first file takes what ended it.
        if (!self)
            co_return Outcome::failed;
        steps.answered(first, std::current_exception());
        noteInFlight(+1); // answered without having been written
    }
    if (!self)
        co_return Outcome::failed;
    lane->token.reset();
    // Back to the front of the queue in their order: the files never answered, after those the
    // receiver asked to have again.
    for (auto it = unanswered.crbegin(); it != unanswered.crend(); ++it) {
        m_queue.push_front(*it);
        noteInFlight(-1);
    }
    for (auto it = again.crbegin(); it != again.crend(); ++it)
        m_queue.push_front(*it);
    co_return last;
}

void SessionUploads::endFile(qsizetype index, const Attempt &attempt, Outcome outcome)
{
    std::optional<QString> failure;
    if (outcome == Outcome::done) {
        ++m_answeredSinceAdded;
        m_lastMoved.start();
    } else if (attempt.ended == Ended::cancelled) {
        failure = cancelledText;
    } else {
        failure = attempt.error;
        // The client told these as passing; with no other connection left, or the session
        // standing still for too long, they are final.
        if (attempt.ended == Ended::notTaken || attempt.ended == Ended::busy || attempt.ended == Ended::unserved)
            logger.error(u"Отправка «%1» не удалась"_s.arg(escapeControlCharacters(m_files.at(index).meta.name)),
                         attempt.error);
    }
    m_hooks.finished(index, failure);
}

} // namespace quorvel
