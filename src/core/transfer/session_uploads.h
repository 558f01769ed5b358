#pragma once

#include "core/models/device.h"
#include "core/models/transfer.h"
#include "core/transfer/send_client.h"

#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

struct SessionUploadLimits
{
    // Uploads of one peer in flight at once, of all sessions: what a receiver of ours takes
    // from one address.
    int maxInFlight = 8;
    // Another upload starts only while the bytes still to send of those running are fewer: many
    // small files then cover the round trips between them, while one large file fills the link
    // on its own and the next starts as it nears its end.
    qint64 unsentWindow = 8 * 1024 * 1024;
    // A session whose files have not moved for this long while the receiver keeps turning them
    // away (busy with other uploads, or not serving another connection) fails what is left.
    std::chrono::milliseconds stallLimit = std::chrono::seconds(60);
};

// The uploads of one accepted session: several at once, each on a kept-alive connection of its
// own, started in the session's order. The first runs at once; another is added for each upload
// answered since the last was added, within the limits. A receiver that refuses or drops an
// added connection, or never serves it (see SendClient), leaves its file to the others and the
// session with one connection fewer; alone, an upload's failure is its file's.
class SessionUploads : public QObject
{
    Q_OBJECT

public:
    using File = FileToSend;
    struct Hooks
    {
        std::function<void(qsizetype index)> started; // once a file, at its first attempt
        std::function<void(qsizetype index, qint64 sent)> progress;
        // Every file ends here exactly once: completed without failure, else with the failure
        // text ("Отменено" when cancelled).
        std::function<void(qsizetype index, std::optional<QString> failure)> finished;
    };

    SessionUploads(SendClient &client, std::shared_ptr<CancellationToken> token, QString sessionId,
                   RemoteDevice device, QList<File> files, Hooks hooks, SessionUploadLimits limits = {});
    ~SessionUploads() override;

    // Completes when every file has ended.
    QCoro::Task<> run();

    // Uploads in flight on average over the run so far, and at most.
    double averageInFlight() const;
    int mostInFlight() const { return m_mostInFlight; }

private:
    struct Lane
    {
        int number = 0;
        std::optional<qsizetype> file;
        std::shared_ptr<CancellationToken> token; // cancelled with the session
        qint64 sent = 0;
    };
    enum class Ended { completed, cancelled, notTaken, busy, unserved, failed };
    enum class Outcome { done, failed, retryElsewhere, retryLater };
    struct Attempt
    {
        Ended ended = Ended::failed;
        QString error;
    };
    // mayWaitMore: the session has moved within its stall limit.
    static Outcome outcomeOf(Ended ended, bool othersRun, bool mayWaitMore);

    QCoro::Task<> runLane(std::shared_ptr<Lane> lane);
    // Small files to a peer that takes pipelined uploads: first, and the small files behind it
    // in the queue, on one connection without a round trip each. How the last file that did not
    // go through ended, for the lane to go on as after a single upload.
    bool goesPipelined(qsizetype index) const;
    QCoro::Task<Outcome> pipelineOnce(std::shared_ptr<Lane> lane, qsizetype first);
    static Attempt attemptOf(std::exception_ptr failure);
    // One upload of the file on the lane, and how it ended.
    QCoro::Task<Attempt> uploadOnce(std::shared_ptr<Lane> lane, qsizetype index);
    // The file's last attempt ended it: tells the hooks.
    void endFile(qsizetype index, const Attempt &attempt, Outcome outcome);
    void addLanes();
    std::optional<qsizetype> takeNext();
    // Bytes still to send of the uploads running.
    qint64 unsent() const;
    void noteInFlight(int delta);
    void laneEnded();

    SendClient &m_client;
    std::shared_ptr<CancellationToken> m_token;
    QString m_sessionId;
    RemoteDevice m_device;
    QList<File> m_files;
    Hooks m_hooks;
    SessionUploadLimits m_limits;

    std::deque<qsizetype> m_queue; // files not yet sent, in order; a file given back goes first
    QList<bool> m_begun;
    QList<std::shared_ptr<Lane>> m_lanes;
    int m_laneLimit;
    int m_nextLaneNumber = 1;
    int m_answeredSinceAdded = 0;
    UploadLookahead m_lookahead; // the next file of the queue, made ready by whichever lane waits
    CoroutineWaker m_allEnded;

    QElapsedTimer m_lastMoved; // since a byte of the session last left, or a file of it was stored
    QElapsedTimer m_clock;
    qint64 m_inFlightMs = 0; // integral of uploads in flight over time
    qint64 m_lastChangeMs = 0;
    int m_inFlight = 0;
    int m_mostInFlight = 0;
};

} // namespace quorvel
