/*
 * Runs a sending and a receiving TransferService against each other over loopback and checks the
 * events they publish, the items they keep and the files that reach the disk. The TwoPeers fixture
 * builds both, attaches a Listener to each and answers incoming requests as its answer member
 * says; tests start a transfer and then wait on what the listeners collected. Its derived fixture
 * leaves the sending service aside and posts raw HTTP requests, to measure what the receiver keeps
 * for sessions that list files and do not send them. A test that needs other options calls
 * startPeers again, and has to do so before it copies device or connects to a service.
 */
#include "core/protocol/transfer_protocol.h"
#include "core/transfer/transfer_service.h"
#include "core/util/folder_scan.h"

#include "support/qt_printers.h"
#include "support/raw_http.h"
#include "support/scoped_env.h"
#include "support/service_listener.h"
#include "support/wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using namespace quorvel;
using quorvel::test::ScopedEnv;
using quorvel::test::Listener;

namespace {

// Gives an empty array if the file cannot be opened or read. That never equals a real digest, so a
// file that did not arrive fails a comparison with its source.
QByteArray sha256(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

// Both services live in the test process, so events arrive only while a test runs the event loop,
// which it does by waiting. Between two waits the state cannot move on by way of queued events.
class TwoPeers : public testing::Test
{
protected:
    void SetUp() override { startPeers({}, {}); }

    // Also serves to rebuild both peers in the middle of a test. The old listeners go first, since
    // they are attached to the services replaced right after. Collected events and connections
    // made by the test are lost with them, while answer keeps its value.
    void startPeers(TransferServiceOptions senderOptions, TransferServiceOptions receiverOptions)
    {
        senderEvents.reset();
        receiverEvents.reset();
        sender = std::make_unique<TransferService>(u"Отправитель"_s, u"sender-id"_s, std::move(senderOptions));
        receiver = std::make_unique<TransferService>(u"Получатель"_s, u"receiver-id"_s, std::move(receiverOptions));
        // The directories are set before start(), so that no upload can arrive ahead of them.
        receiver->setSaveDirectory(m_dir.filePath(u"received"_s));
        sender->setSaveDirectory(m_dir.filePath(u"sender-inbox"_s));
        sender->start();
        // The port is whatever start() returned, so a copy of device taken before a rebuild points
        // at the old receiver.
        device = RemoteDevice{u"receiver-id"_s, u"Получатель"_s, u"127.0.0.1"_s, receiver->start(), u"linux"_s, {}};
        senderEvents = std::make_unique<Listener>(*sender);
        receiverEvents = std::make_unique<Listener>(*receiver);
        // The listener's context owns this connection, so resetting the listener removes it. Being
        // queued, the answer is given after the signal's emission has returned, not from inside
        // it.
        QObject::connect(receiver.get(), &TransferService::incomingRequest, &receiverEvents->context,
                         [this](const IncomingTransferSession &session) {
                             // The value is read when the request is delivered, so a test can
                             // change it between two requests. Without a value the request is left
                             // waiting.
                             if (answer)
                                 receiver->respondToIncoming(session.ticket, *answer);
                         },
                         Qt::QueuedConnection);
    }

    // Creates the file with its parent folders under source/ and returns its path. Small files get
    // random content, so that equal digests mean the right file arrived and not just one of the
    // same size.
    QString source(const QString &relative, qint64 size)
    {
        const QString path = m_dir.filePath(u"source/"_s + relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        if (size > 16 * 1024 * 1024) {
            file.resize(size); // large files only need to take time to send, not to make
            return path;
        }
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        file.write(bytes);
        return path;
    }

    // Carries no relative path, so the file is stored under its bare name. The size is read here,
    // when the entry is made, and a missing file gets 0.
    static OutgoingFile single(const QString &path) { return {path, QFileInfo(path).size(), std::nullopt, std::nullopt}; }
    QString received(const QString &relative) const { return m_dir.filePath(u"received/"_s + relative); }

    // Callers wrap this in ASSERT_TRUE, so that a timeout ends the test before it indexes into
    // lists that were not filled.
    static bool waitFor(const std::function<bool()> &condition, int ms = 10000) { return test::waitUntil(condition, ms); }

    // Three states: true accepts, false declines, and nullopt leaves the question open until a
    // test answers it or the receiver stops waiting.
    std::optional<bool> answer = true;
    std::unique_ptr<TransferService> sender;
    std::unique_ptr<TransferService> receiver;
    std::unique_ptr<Listener> senderEvents;
    std::unique_ptr<Listener> receiverEvents;
    RemoteDevice device;

private:
    // Set while the fixture is constructed, so it is in place before SetUp starts a service. Port
    // 0 asks the system for a free port, which keeps parallel runs from colliding.
    ScopedEnv m_port{"QUORVEL_HTTP_PORT", "0"};
    QTemporaryDir m_dir;
};

TEST_F(TwoPeers, FilesAndANestedFolderArriveByteIdentical)
{
    // The sizes cover an odd length of 3 MiB + 5 bytes, which does not end on a round block, and
    // an empty file, which has no content to trigger any progress.
    source(u"Photos/2024/a.jpg"_s, 300 * 1024);
    source(u"Photos/2024/deep/b.bin"_s, 3 * 1024 * 1024 + 5);
    source(u"Photos/notes.md"_s, 0);
    const QString loose = source(u"loose.txt"_s, 4096);
    // The folder is given as a whole and the loose file by itself: three files from Photos plus
    // one make the four expected.
    FolderScan scan = QCoro::waitFor(collectFiles({QFileInfo(loose).absolutePath() + u"/Photos"_s, loose}, 5000));
    ASSERT_EQ(scan.files.size(), 4);

    const QString sessionId = sender->sendFiles(scan.files, device);
    // No event loop has run since sendFiles, so the receiver cannot have answered yet and the
    // status is sure to be awaitingApproval.
    EXPECT_EQ(sender->snapshot().first().status, TransferStatus::awaitingApproval);
    EXPECT_EQ(sender->snapshot().first().sessionId, sessionId);
    ASSERT_TRUE(waitFor([this] { return senderEvents->finished.size() == 4 && receiverEvents->finished.size() == 4; }));

    for (const OutgoingFile &file : std::as_const(scan.files)) {
        // Files found in a folder are stored under their relative path, the loose one directly
        // under its name.
        const QString stored = received(file.relativePath.value_or(QFileInfo(file.path).fileName()));
        EXPECT_EQ(sha256(stored), sha256(file.path)) << stored.toStdString();
    }
    for (const Listener *side : {senderEvents.get(), receiverEvents.get()}) {
        // One summary for each side with the count of the whole session, not one for each file.
        EXPECT_EQ(side->summaries, QList<int>{4});
        for (const TransferItem &item : side->finished) {
            EXPECT_EQ(item.status, TransferStatus::completed);
            EXPECT_EQ(item.bytesTransferred, item.meta.size);
            // A finished item must not go on showing its last speed.
            EXPECT_EQ(item.bytesPerSecond, 0.0);
        }
    }
    EXPECT_EQ(receiverEvents->requests.size(), 1);
    EXPECT_EQ(receiverEvents->requests.first().peerName, u"Отправитель"_s);
}

TEST_F(TwoPeers, ADeclinedSessionEndsDeclinedOnBothSidesWithoutFinishedEvents)
{
    answer = false;
    sender->sendFiles({single(source(u"a.txt"_s, 10)), single(source(u"b.txt"_s, 10))}, device);
    ASSERT_TRUE(waitFor([this] { return senderEvents->allFinal() && receiverEvents->allFinal(); }));

    // Each side words the refusal from its own point of view: the sender names the peer, the
    // receiver is addressed as "you".
    for (const TransferItem &item : senderEvents->snapshot) {
        EXPECT_EQ(item.status, TransferStatus::declined);
        EXPECT_EQ(item.error, u"Получатель отклонил передачу"_s);
    }
    for (const TransferItem &item : receiverEvents->snapshot)
        EXPECT_EQ(item.error, u"Вы отклонили передачу"_s);
    // A finished event could still be on its way when the statuses turn final. Without this pause
    // the two checks below would pass too early to prove anything.
    test::spin(150);
    EXPECT_TRUE(senderEvents->finished.isEmpty());
    EXPECT_TRUE(receiverEvents->finished.isEmpty());
}

TEST_F(TwoPeers, ARequestNobodyAnswersIsDeclinedAndWithdrawnWhenTheReceiverStopsWaiting)
{
    // Must come before the connect below, because it replaces the receiver. The 200 ms make the
    // unanswered request run out well within the wait.
    startPeers({}, {.server = {.approvalTimeout = std::chrono::milliseconds(200)}});
    answer = std::nullopt;
    QList<quint64> withdrawn;
    QObject::connect(receiver.get(), &TransferService::incomingWithdrawn, &receiverEvents->context,
                     [&withdrawn](quint64 ticket) { withdrawn.append(ticket); }, Qt::QueuedConnection);
    const QString sessionId = sender->sendFiles({single(source(u"a.txt"_s, 10))}, device);
    ASSERT_TRUE(waitFor([this] { return senderEvents->allFinal(); }));
    EXPECT_EQ(senderEvents->snapshot.first().status, TransferStatus::declined);
    // The question can no longer be answered: it is withdrawn, and its items with it.
    ASSERT_TRUE(waitFor([&withdrawn] { return !withdrawn.isEmpty(); }));
    ASSERT_EQ(receiverEvents->requests.size(), 1);
    EXPECT_EQ(receiverEvents->requests.first().sessionId, sessionId);
    // The withdrawal names the ticket, not the session id, so it has to match the ticket the
    // request was announced with.
    EXPECT_EQ(withdrawn, QList<quint64>{receiverEvents->requests.first().ticket});
    // Unlike files the user declined, which stay as history, a question that ran out leaves no
    // rows behind.
    EXPECT_TRUE(receiver->snapshot().isEmpty());
    EXPECT_EQ(receiver->itemCount(), 0);
}

// A neighbour that asks and asks and never sends, measured in what the receiver keeps.
class RequestsWithoutUploads : public TwoPeers
{
protected:
    // Builds a complete HTTP request listing files f0, f1 and so on, of one byte each. Names are
    // padded on the left with n up to nameLength: a length of 10 turns f0.txt into nnnnf0.txt.
    // With 0 they stay short.
    QByteArray request(const QString &sessionId, int files, qsizetype nameLength = 0) const
    {
        QList<FileMeta> listed;
        for (int i = 0; i < files; ++i) {
            listed.append(FileMeta{u"f%1"_s.arg(i), u"f%1.txt"_s.arg(i).rightJustified(nameLength, u'n'), 1,
                                   u"text/plain"_s, std::nullopt});
        }
        return test::post(protocol::transferRequestPath,
                          protocol::transferRequestBody(sessionId, u"peer"_s, u"Сосед"_s, listed));
    }

    // Blocks until the receiver has answered, so it suits tests where answer has a value; with an
    // open question they call sendRaw themselves. A status of 0 means that no response came. The
    // from address lets one test pose as several neighbours.
    int ask(const QString &sessionId, int files, qsizetype nameLength = 0, const QHostAddress &from = QHostAddress::LocalHost)
    {
        const QList<test::RawResponse> answers =
            QCoro::waitFor(test::sendRaw(device.port, request(sessionId, files, nameLength), {.from = from}));
        return answers.isEmpty() ? 0 : answers.first().status;
    }

    // The body "x" is one byte long, matching the size that request() lists for every file.
    int upload(const QString &sessionId, const QString &fileId, const QHostAddress &from = QHostAddress::LocalHost)
    {
        const QByteArray target = protocol::uploadPath + QByteArray("?") + protocol::uploadQuery(sessionId, fileId);
        const QList<test::RawResponse> answers =
            QCoro::waitFor(test::sendRaw(device.port, test::post(target, "x"), {.from = from}));
        return answers.isEmpty() ? 0 : answers.first().status;
    }

    int uploadFirstFile(const QString &sessionId, const QHostAddress &from = QHostAddress::LocalHost)
    {
        return upload(sessionId, u"f0"_s, from);
    }

    // Keeps the order of the snapshot, so comparisons check the order as well as the content. An
    // id reads "session:file".
    static QStringList idsOf(const QList<TransferItem> &items)
    {
        QStringList ids;
        for (const TransferItem &item : items)
            ids.append(item.id);
        return ids;
    }
};

TEST_F(RequestsWithoutUploads, AnAcceptedSessionWhoseFilesNeverComeIsForgottenWithItsItems)
{
    // Cleanup looks every 50 ms for sessions idle for 300 ms, so the rows exist long enough for
    // the first wait to see them and are gone soon after.
    startPeers({}, {.server = {.cleanupInterval = std::chrono::milliseconds(50),
                               .sessionIdleLimit = std::chrono::milliseconds(300)}});
    ASSERT_EQ(ask(u"idle"_s, 3), 200);
    ASSERT_TRUE(waitFor([this] { return receiver->itemCount() == 3; }));
    ASSERT_TRUE(waitFor([this] { return receiver->itemCount() == 0; }));
    EXPECT_TRUE(receiver->snapshot().isEmpty());
    // The 403 shows that the server has forgotten the session too, not just the list of items.
    EXPECT_EQ(uploadFirstFile(u"idle"_s), 403);
}

// One upload does not keep a session of thousands alive: what one address has listed and not
// sent is bounded, the oldest session going first.
TEST_F(RequestsWithoutUploads, OneAddressKeepsTwoLargestRequestsOfFilesNotYetSent)
{
    // The sum at the third request is 8,999 + 9,000 + 9,000 files, since the one already uploaded
    // no longer counts as awaited.
    ASSERT_EQ(ask(u"begun"_s, 9000), 200);
    ASSERT_EQ(uploadFirstFile(u"begun"_s), 200);
    ASSERT_EQ(ask(u"second"_s, 9000), 200);
    ASSERT_EQ(ask(u"third"_s, 9000), 200); // 26 999 awaited: the oldest goes
    // What stays is the two newest sessions (the one file received made room in the history
    // for them, as the oldest finished item).
    ASSERT_TRUE(waitFor([this] { return receiver->itemCount() == 18000; })) << receiver->itemCount();
    // File f0 of this session was already received, so f1 is the one that tells whether the
    // session itself is still known.
    const QByteArray target = protocol::uploadPath + QByteArray("?") + protocol::uploadQuery(u"begun"_s, u"f1"_s);
    // value(0) gives a default response if none came, so silence fails the check instead of
    // reading past the end of the list.
    EXPECT_EQ(QCoro::waitFor(test::sendRaw(device.port, test::post(target, "x"))).value(0).status, 403);
    EXPECT_EQ(uploadFirstFile(u"second"_s), 200);
}

// Few files with long names weigh as much as many: two requests of 9 MB are one too many.
TEST_F(RequestsWithoutUploads, OneAddressKeepsOneLargestRequestOfListedBytes)
{
    // 5,000 names of 1,800 characters make 9,000,000 bytes. The two requests list 10,000 files,
    // fewer than the 18,000 one address keeps in the test before, so it is the bytes that push the
    // first session out.
    ASSERT_EQ(ask(u"long1"_s, 5000, 1800), 200);
    ASSERT_EQ(ask(u"long2"_s, 5000, 1800), 200);
    EXPECT_EQ(uploadFirstFile(u"long1"_s), 403);
    EXPECT_EQ(uploadFirstFile(u"long2"_s), 200);
}

// What all addresses together have listed and not sent is bounded too, however little each
// keeps: in files, in the size of the requests that listed them and in sessions. The session
// longest without news goes first. Whatever waits, a publication copies one item of each
// session: the first of its files not yet begun.
TEST_F(RequestsWithoutUploads, AllAddressesTogetherKeepBoundedFilesRequestBytesAndSessions)
{
    // One row for each bound, shaped so that this bound is reached before the other two.
    struct Case
    {
        const char *bound;
        int files;
        qsizetype nameLength;
        qsizetype bodyBytes; // of one request
        qsizetype limit;     // in files, bytes or sessions
        // 0 stands for "use bodyBytes", as the weight of a long request is known only once it has
        // been built.
        int perSession;      // what one session weighs against it
        // Keeps each address within its own allowance, otherwise the limit for one address would
        // drop sessions before the common one is reached.
        int sessionsPerAddress;
    };
    const int largest = static_cast<int>(protocol::maxFilesPerRequest);
    const qsizetype longBody = request(u"s0"_s, 5000, 2400).size();
    // The first row uses full requests with short names, the second fewer files with names of
    // 2,400 characters, the third a single file for each session.
    const QList<Case> cases = {
        {"files", largest, 0, 0, ReceiveServer::maxAwaitedFiles, largest, 2},
        {"request bytes", 5000, 2400, longBody, ReceiveServer::maxAwaitedRequestBytes, 0, 1},
        {"sessions", 1, 0, 0, ReceiveServer::maxAwaitedSessions, 1, 2},
    };
    for (const Case &bound : cases) {
        SCOPED_TRACE(bound.bound);
        // Fresh peers for each row, so that sessions left from the row before do not count against
        // this one.
        startPeers({}, {});
        // Each address keeps no more than it may on its own.
        const auto from = [&bound](int session) {
            return QHostAddress(u"127.0.0.%1"_s.arg(10 + session / bound.sessionsPerAddress));
        };
        // One more than the limit holds. With a limit of 100 and a weight of 30 the division gives
        // 3, so 4 sessions are asked for and the last one goes over.
        const int sessions = static_cast<int>(bound.limit / (bound.perSession > 0 ? bound.perSession : bound.bodyBytes)) + 1;
        for (int i = 0; i < sessions; ++i)
            ASSERT_EQ(ask(u"s%1"_s.arg(i), bound.files, bound.nameLength, from(i)), 200) << i;

        // Exactly one session has gone, with all of its files. The item count includes every file
        // still awaited, while the snapshot holds a single row for each session.
        EXPECT_EQ(receiver->itemCount(), qsizetype(sessions - 1) * bound.files);
        EXPECT_EQ(receiver->snapshot().size(), sessions - 1) << "one item of each session";
        // The uploads come from the same addresses that asked. s0 is the oldest and was dropped;
        // s1, next in age, must have been spared.
        EXPECT_EQ(uploadFirstFile(u"s0"_s, from(0)), 403);
        EXPECT_EQ(uploadFirstFile(u"s1"_s, from(1)), 200);
    }
}

TEST_F(RequestsWithoutUploads, FilesNotYetBegunAreListedByTheFirstOfTheirSession)
{
    ASSERT_EQ(ask(u"accepted"_s, 3), 200);
    // Three files are waiting, yet only the first has a row.
    EXPECT_EQ(idsOf(receiver->snapshot()), QStringList{u"accepted:f0"_s});
    ASSERT_EQ(uploadFirstFile(u"accepted"_s), 200);
    ASSERT_TRUE(waitFor([this] { return receiverEvents->finished.size() == 1; }));
    // Once f0 is finished it keeps its own row and f1 takes over as the first file not begun,
    // listed ahead of it. f2 stays out of sight.
    EXPECT_EQ(idsOf(receiver->snapshot()), (QStringList{u"accepted:f1"_s, u"accepted:f0"_s}));

    answer = false; // declined files are history, each shown as itself
    ASSERT_EQ(ask(u"declined"_s, 3), 200);
    // Three declined files plus the two rows of the accepted session.
    ASSERT_TRUE(waitFor([this] { return receiver->snapshot().size() == 5; }));
    const QList<TransferItem> shown = receiver->snapshot();
    // The latest session comes first, and its files are listed in reverse order.
    EXPECT_EQ(idsOf(shown.mid(0, 3)), (QStringList{u"declined:f2"_s, u"declined:f1"_s, u"declined:f0"_s}));
    EXPECT_EQ(shown.first().status, TransferStatus::declined);
}

TEST_F(RequestsWithoutUploads, ARepeatedSessionReplacesItsRowsAndOldFinishedRowsMakeRoom)
{
    answer = false;
    ASSERT_EQ(ask(u"same"_s, 3), 200);
    // The same session id again: both requests are announced, but the second takes over the rows
    // of the first, leaving 3 and not 6.
    ASSERT_EQ(ask(u"same"_s, 3), 200);
    ASSERT_TRUE(waitFor([this] { return receiverEvents->requests.size() == 2; }));
    EXPECT_EQ(receiver->itemCount(), 3);

    // Declined files are finished items and therefore free to be removed later. Together with the
    // three above they make 27,003.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(ask(u"declined%1"_s.arg(i), 9000), 200);
    answer = std::nullopt;
    // The last request stays waiting for its answer.
    QCoro::Task<QList<test::RawResponse>> waiting = test::sendRaw(device.port, request(u"waiting"_s, 5000));
    // Two requests for "same", three declined and this one make six.
    ASSERT_TRUE(waitFor([this] { return receiverEvents->requests.size() == 6; }));
    // Keeping everything would take 27,003 + 5,000 = 32,003 rows. The count stops at the cap
    // because old finished rows were dropped.
    EXPECT_EQ(receiver->itemCount(), TransferService::maxKeptItems);
    receiver->respondToIncoming(receiverEvents->requests.last().ticket, true);
    ASSERT_EQ(QCoro::waitFor(std::move(waiting)).value(0).status, 200);
    // No waiting item made room: the request's last file still has its row.
    ASSERT_EQ(upload(u"waiting"_s, u"f4999"_s), 200);
    ASSERT_TRUE(waitFor([this] { return !receiverEvents->finished.isEmpty(); }));
    EXPECT_EQ(receiverEvents->finished.first().id, u"waiting:f4999"_s);
}

// A "no" ends the session on the server whatever came before it: a "yes" to the same request,
// or a "yes" given to the request that a replacement under the same session id was read in
// the very turn of, which must not reach the replacement. No file of it is taken afterwards.
TEST_F(RequestsWithoutUploads, ANoEndsTheSessionOnTheServerWhateverWasAnsweredBefore)
{
    // The first pass says yes and then no to a single request. The second lets another request
    // with the same session id replace the first before any answer is given.
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "after a yes to the request it replaced" : "after a yes to it");
        startPeers({}, {});
        answer = std::nullopt;
        QCoro::Task<QList<test::RawResponse>> first = test::sendRaw(device.port, request(u"s1"_s, 1));
        ASSERT_TRUE(waitFor([this] { return receiverEvents->requests.size() == 1; }));
        // A copy, since the ticket of this first request is needed after the listener's list has
        // grown.
        const IncomingTransferSession asked = receiverEvents->requests.first();
        if (!replaced) {
            receiver->respondToIncoming(asked.ticket, true);
            ASSERT_EQ(QCoro::waitFor(std::move(first)).value(0).body, R"({"accepted":true,"reason":null})");
            // The yes has already gone out to the peer, so this no cannot change that answer. It
            // has to close the session for uploads instead.
            receiver->respondToIncoming(asked.ticket, false);
            EXPECT_EQ(upload(u"s1"_s, u"f0"_s), 403);
            continue;
        }
        // Lives for one pass of the loop, and its connection ends with it.
        QObject context;
        // Not queued, unlike the fixture's handler: the slot runs while the second request is
        // being announced, and answers with the ticket of the first. That is the moment at which a
        // yes could land on the wrong request.
        QObject::connect(receiver.get(), &TransferService::incomingRequest, &context,
                         [this, asked] { receiver->respondToIncoming(asked.ticket, true); });
        // Lists two files where the first request listed one, so f1 exists in the replacement only
        // and an upload of it tests that session alone.
        QCoro::Task<QList<test::RawResponse>> second = test::sendRaw(device.port, request(u"s1"_s, 2));
        ASSERT_TRUE(waitFor([this] { return receiverEvents->requests.size() == 2; }));
        EXPECT_EQ(upload(u"s1"_s, u"f1"_s), 403) << "the replacement took the answer to the request it replaced";
        receiver->respondToIncoming(receiverEvents->requests.last().ticket, false);
        EXPECT_EQ(upload(u"s1"_s, u"f1"_s), 403);
        EXPECT_EQ(QCoro::waitFor(std::move(second)).value(0).body, R"({"accepted":false,"reason":"declined"})");
        // The replaced request is refused as well, although a yes was given to its ticket.
        EXPECT_EQ(QCoro::waitFor(std::move(first)).value(0).body, R"({"accepted":false,"reason":"declined"})");
    }
}

TEST_F(TwoPeers, CancellingDuringTheApprovalFailsTheWholeSession)
{
    answer = std::nullopt;
    sender->sendFiles({single(source(u"a.txt"_s, 10)), single(source(u"b.txt"_s, 10))}, device);
    // Waits until the receiver holds the question, so that the cancel falls into the approval and
    // not before the request.
    ASSERT_TRUE(waitFor([this] { return !receiverEvents->requests.isEmpty(); }));
    sender->cancelOutgoing(sender->snapshot().first().id);
    ASSERT_TRUE(waitFor([this] { return senderEvents->finished.size() == 2; }, 3000));
    // One item was cancelled, but both files end. A cancelled item has the status failed and is
    // told apart by isCancelled().
    for (const TransferItem &item : senderEvents->finished) {
        EXPECT_EQ(item.status, TransferStatus::failed);
        EXPECT_TRUE(item.isCancelled());
    }
}

TEST_F(TwoPeers, CancellingTheThirdOfFiveStopsItAndSendsNothingAfter)
{
    // Every change published at once, so that the cancel comes while the third file streams.
    startPeers({.publishInterval = std::chrono::milliseconds(0)}, {});
    QList<OutgoingFile> files;
    // The third file is 1 GiB, big enough to be still streaming when the cancel comes. The others
    // are 1 KiB and done at once.
    for (int i = 1; i <= 5; ++i)
        files.append(single(source(u"%1.bin"_s.arg(i), i == 3 ? 1024 * 1024 * 1024 : 1024)));
    sender->sendFiles(files, device);
    // The second file may go beside the third: the cancel waits until it is in.
    ASSERT_TRUE(waitFor([this] {
        return senderEvents->statuses().value(1) == TransferStatus::completed
               && senderEvents->statuses().value(2) == TransferStatus::inProgress;
    }));
    sender->cancelOutgoing(sender->snapshot().first().id);
    ASSERT_TRUE(waitFor([this] { return senderEvents->allFinal(); }));

    const QList<TransferItem> finished = senderEvents->finished;
    ASSERT_EQ(finished.size(), 5);
    EXPECT_EQ(finished[0].status, TransferStatus::completed);
    EXPECT_EQ(finished[1].status, TransferStatus::completed);
    // The cancel named one item, yet the fourth and fifth files, which had not begun, end as
    // cancelled with it.
    for (int i = 2; i < 5; ++i)
        EXPECT_TRUE(finished[i].isCancelled()) << i;
    // Just the three files that were begun finish on the receiver, the third as failed.
    ASSERT_TRUE(waitFor([this] { return receiverEvents->finished.size() == 3; }));
    EXPECT_EQ(receiverEvents->finished[2].status, TransferStatus::failed);
    // The broken upload must leave neither the final file nor its .part file behind.
    EXPECT_FALSE(QFile::exists(received(u"3.bin"_s)));
    EXPECT_FALSE(QFile::exists(received(u"3.bin.part"_s)));
    EXPECT_FALSE(QFile::exists(received(u"4.bin"_s)));
}

TEST_F(TwoPeers, VanishedFilesAreLeftOutAndNoneLeftIsAnError)
{
    const QString kept = source(u"kept.txt"_s, 5);
    const QString gone = QFileInfo(kept).absolutePath() + u"/nowhere.txt"_s;
    // EXPECT_THROW looks only at the type, so the message is checked in the inner catch and the
    // exception is thrown on for the outer check.
    EXPECT_THROW(
        {
            try {
                sender->sendFiles({single(gone)}, device);
            } catch (const TransferFailure &failure) {
                EXPECT_EQ(failure.message(), u"Файлы не найдены на диске"_s);
                throw;
            }
        },
        TransferFailure);
    // A refused call leaves no rows behind.
    EXPECT_TRUE(sender->snapshot().isEmpty());

    // With one file left the transfer goes ahead, and the receiver is asked about that file alone.
    sender->sendFiles({single(gone), single(kept)}, device);
    ASSERT_TRUE(waitFor([this] { return receiverEvents->requests.size() == 1; }));
    EXPECT_EQ(receiverEvents->requests.first().files.size(), 1);
    EXPECT_EQ(receiverEvents->requests.first().files.first().name, u"kept.txt"_s);
}

TEST_F(TwoPeers, AnUnreachablePeerFailsTheSessionWithAReadableReason)
{
    // Listening and closing again yields a port that was free a moment ago, so the connection is
    // refused instead of reaching some other service.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    RemoteDevice off = device;
    off.port = closed.serverPort();
    closed.close();
    sender->sendFiles({single(source(u"a.txt"_s, 5))}, off);
    ASSERT_TRUE(waitFor([this] { return senderEvents->finished.size() == 1; }));
    // Just the prefix is compared. The rest is printed if the check fails.
    EXPECT_TRUE(senderEvents->finished.first().error.value_or(QString()).startsWith(u"Сеть недоступна: "_s))
        << senderEvents->finished.first().error.value_or(QString()).toStdString();
}

TEST_F(TwoPeers, APeerThatDropsPacketsTimesOut)
{
#if defined(_WIN32)
    GTEST_SKIP() << "Windows refuses a connection beyond a full backlog at once, so none goes unanswered";
#else
    // A listening socket whose backlog is full: the system drops further connection attempts.
    const int blackhole = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the system picks one at bind, and getsockname reads it back for the
    // connections below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blackhole, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blackhole, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(blackhole, reinterpret_cast<sockaddr *>(&address), &length);
    // Closes the socket on every way out from here, including an ASSERT that returns early.
    const auto closeBlackhole = qScopeGuard([blackhole] { ::close(blackhole); });
    QList<std::shared_ptr<QTcpSocket>> fillers;
    // With a backlog of 0 a few connections that nobody accepts fill the queue. The sockets are
    // held in the list because destroying them would end their attempts.
    for (int i = 0; i < 3; ++i) {
        fillers.append(std::make_shared<QTcpSocket>());
        fillers.last()->connectToHost(QHostAddress::LocalHost, ntohs(address.sin_port));
    }
    // Gives the fillers time to take their places before the sender tries to connect.
    test::spin(100);

    // The timeout of 300 ms is far below the 3 seconds waited, so the failure has to come from
    // this setting and not from a longer system default.
    startPeers({.client = {.connectTimeout = std::chrono::milliseconds(300)}}, {});
    RemoteDevice silent = device;
    silent.port = ntohs(address.sin_port);
    sender->sendFiles({single(source(u"a.txt"_s, 5))}, silent);
    ASSERT_TRUE(waitFor([this] { return senderEvents->finished.size() == 1; }, 3000));
    // An unanswered connection has a message of its own, different from the one for a refused
    // connection.
    EXPECT_EQ(senderEvents->finished.first().error, u"Устройство не ответило вовремя"_s);
#endif
}

TEST_F(TwoPeers, TwoThousandSmallFilesMakeOneSummary)
{
    QList<OutgoingFile> files;
    for (int i = 0; i < 2000; ++i)
        files.append({source(u"many/f%1.txt"_s.arg(i), 1024), 1024, std::nullopt, std::nullopt});
    sender->sendFiles(files, device);
    // The wait is raised to a minute, as 2,000 separate uploads may take longer than the usual ten
    // seconds.
    ASSERT_TRUE(waitFor([this] { return receiverEvents->finished.size() == 2000 && senderEvents->allFinal(); }, 60000))
        << receiverEvents->finished.size() << " received, " << senderEvents->finished.size() << " sent";
    // Far more files than a snapshot shows: the count is the session's, not the snapshot's.
    EXPECT_EQ(senderEvents->summaries, QList<int>{2000});
    // Awaited on its own, because 2,000 finished events on the receiver do not yet say that its
    // summary has come.
    ASSERT_TRUE(waitFor([this] { return !receiverEvents->summaries.isEmpty(); }));
    EXPECT_EQ(receiverEvents->summaries, QList<int>{2000});
}

// Changes are published at most once an interval, but the end of a session at once.
TEST_F(TwoPeers, TheEndOfASessionIsPublishedWithoutWaitingForTheInterval)
{
    // 30 seconds is three times what waitFor allows, so the test can pass only if the end of the
    // session did not wait for the interval.
    startPeers({.publishInterval = std::chrono::seconds(30)}, {.publishInterval = std::chrono::seconds(30)});
    sender->sendFiles({single(source(u"a.txt"_s, 10)), single(source(u"b.txt"_s, 10))}, device);
    ASSERT_TRUE(waitFor([this] { return senderEvents->finished.size() == 2 && receiverEvents->finished.size() == 2; }))
        << senderEvents->finished.size() << " sent, " << receiverEvents->finished.size() << " received";
    EXPECT_TRUE(senderEvents->allFinal());
    EXPECT_EQ(senderEvents->summaries, QList<int>{2});
    EXPECT_EQ(receiverEvents->summaries, QList<int>{2});
}

// The second file completes while the third is still to come; the third then fails. Merged
// into one publication the two would look like a session that ended with two files sent.
TEST_F(TwoPeers, ASessionWhoseLastFileFailsGetsNoSummary)
{
    // One upload at a time, so that the third surely ends last.
    startPeers({.uploads = {.maxInFlight = 1}}, {});
    const QList<OutgoingFile> files = {single(source(u"1.txt"_s, 10)), single(source(u"2.txt"_s, 10)),
                                       single(source(u"3.txt"_s, 10))};
    sender->sendFiles(files, device);
    // Removed after sendFiles has checked which files exist and before the event loop runs again.
    // The file is thus part of the session and fails when its turn comes, instead of being left
    // out at the start.
    ASSERT_TRUE(QFile::remove(files[2].path));
    ASSERT_TRUE(waitFor([this] { return senderEvents->finished.size() == 3; }));
    EXPECT_EQ(senderEvents->finished[1].status, TransferStatus::completed);
    EXPECT_EQ(senderEvents->finished[2].status, TransferStatus::failed);
    // The message is evaluated only when the check fails, so first() is not called on an empty
    // list.
    EXPECT_TRUE(senderEvents->summaries.isEmpty()) << senderEvents->summaries.first();
}

} // namespace
