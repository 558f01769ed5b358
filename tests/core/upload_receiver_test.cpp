/*
 * Exercises the upload endpoint of a running receiver over real sockets, from well-formed files to
 * lying lengths, dropped senders, hostile paths and failing disks. A test usually opens a session
 * with askTransfer, which lists the files and their sizes, then sends bodies by file identifier,
 * since an upload outside an accepted session is refused. Results are judged from three sides: the
 * HTTP answer, the events gathered in the fixture's shared list, and what stands in the save
 * folder afterwards. Raw requests are built by hand where the declared length and the body must
 * disagree, or where several requests share one connection.
 */
#include "core/receive_server_fixture.h"
#include "core/transfer/received_file.h"
#include "core/util/exclusive_file.h"
#include "support/links.h"
#include "support/wait.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcoroprocess.h>

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;
using namespace quorvel;
using namespace quorvel::test;

namespace {

// The answer shared by bodies that are too short, too long or gone silent. It is compared byte for
// byte, so the wording and the JSON layout both count.
const QByteArray incomplete = R"({"error":"соединение прервано, файл получен не целиком"})";

// A file that cannot be opened reads as "(missing)" and not as empty bytes. Without that
// difference, a check that an empty file was stored would also pass when nothing was stored at
// all.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Builds the head alone. The caller appends the body, so the declared length can differ from the
// bytes that follow, and several requests can be joined into one stream.
QByteArray uploadHead(const QString &sessionId, const QString &fileId, qint64 length)
{
    return "POST /api/upload?" + protocol::uploadQuery(sessionId, fileId) + " HTTP/1.1\r\nContent-Length: "
           + QByteArray::number(length) + "\r\n\r\n";
}

// Bytes that show any piece written at the wrong place.
QByteArray patterned(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The product alone repeats every 256 bytes, so the xor with i >> 11 changes the pattern at
    // each step of 2048 bytes. Byte 0 is 0, while byte 2048 is 0 ^ 1 = 1, so two neighbouring
    // blocks of 2048 bytes that change places no longer match.
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 11));
    return bytes;
}

// Sends the body as one chunk with its size in hexadecimal, then the closing zero chunk: "1234"
// becomes 4, the four bytes, then 0. No total is declared, so the receiver can find a wrong size
// only by counting what arrives. The body must not be empty, because a first chunk of size zero
// would already end the request.
QByteArray chunkedUpload(const QString &fileId, const QByteArray &body)
{
    return "POST /api/upload?" + protocol::uploadQuery(u"s1"_s, fileId)
           + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16) + "\r\n" + body
           + "\r\n0\r\n\r\n";
}

TEST_F(ReceiveServerTest, StoresFilesUnderTheirFoldersAndForgetsTheSessionAfterTheLast)
{
    // The name is taken before the session starts, so the upload has to settle on "report (1).pdf"
    // and must leave the existing file alone.
    QDir().mkpath(saved(u"Photos/2024"_s));
    QFile taken(saved(u"Photos/2024/report.pdf"_s));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    ASSERT_EQ(askTransfer({meta(u"f1"_s, u"report.pdf"_s, 5, u"Photos/2024/report.pdf"_s), meta(u"f2"_s, u"b.txt"_s, 2)})
                  .status,
              200);

    const RawResponse first = upload(u"f1"_s, "%PDF-");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, R"({"ok":true,"saved":"report (1).pdf"})");
    EXPECT_EQ(readFile(saved(u"Photos/2024/report (1).pdf"_s)), "%PDF-");
    EXPECT_EQ(eventKinds(u"f1"_s), (QStringList{u"started"_s, u"progress"_s, u"completed"_s}));
    // The completed event carries the full path, while the HTTP answer gives only the final file
    // name.
    EXPECT_EQ(events.last().text, saved(u"Photos/2024/report (1).pdf"_s));

    // The second file is still due, so the session is alive and the repeat is recognised as a
    // duplicate. Once the second file is in, the session is gone and the same kind of repeat gets
    // 403 instead.
    EXPECT_EQ(upload(u"f1"_s, "%PDF-").body, R"({"error":"duplicate upload"})");
    EXPECT_EQ(upload(u"f2"_s, "hi").status, 200);
    EXPECT_EQ(server->sessionCount(), 0);
    const RawResponse after = upload(u"f2"_s, "hi");
    EXPECT_EQ(after.status, 403);
    EXPECT_EQ(after.body, R"({"error":"session is not accepted"})");
}

TEST_F(ReceiveServerTest, UploadsOutsideAnAcceptedSessionAreRefused)
{
    const QList<FileMeta> files = {meta(u"f1"_s, u"a.txt"_s, 1)};
    EXPECT_EQ(upload(u"f1"_s, "x").status, 403); // no session at all

    // A session still waiting for its decision.
    auto decision = std::make_shared<OneShotResult>();
    // Hands back a result that is not complete yet, which holds the session in its undecided state
    // until decision->complete(true) is called.
    decide = [decision](const IncomingTransferSession &) { return decision; };
    // The task is kept and not waited for here: its answer depends on the decision made further
    // down, so waiting at this point could not end with one.
    QCoro::Task<QList<RawResponse>> asking =
        sendRaw(port, post(protocol::transferRequestPath,
                           protocol::transferRequestBody(u"s1"_s, u"peer"_s, u"Отправитель"_s, files)));
    // The request must have reached the deciding side first. Otherwise the 403 below could come
    // from a session that does not exist yet, which is the case already tested above.
    ASSERT_TRUE(test::waitUntil([this] { return !requests.isEmpty(); }, 2000));
    EXPECT_EQ(upload(u"f1"_s, "x").status, 403);
    decision->complete(true);
    // value(0) gives a default response when no answer came, so a lost answer fails the comparison
    // and does not index into an empty list.
    EXPECT_EQ(QCoro::waitFor(std::move(asking)).value(0).status, 200);

    const QByteArray bare = "POST /api/upload?session=s1 HTTP/1.1\r\nContent-Length: 1\r\n\r\nx";
    EXPECT_EQ(one(sendRaw(port, bare)).body, R"({"error":"session and file are required"})");
    EXPECT_EQ(upload(u"nope"_s, "x").body, R"({"error":"unknown file"})");
    // Another machine that learnt the session identifier may not write into it.
    EXPECT_EQ(upload(u"f1"_s, "x", {.from = QHostAddress(u"127.0.0.2"_s)}).status, 403);
    // The same file is accepted from the original address, which shows that the refused attempt
    // from elsewhere did not use it up.
    EXPECT_EQ(upload(u"f1"_s, "x").status, 200);
    EXPECT_TRUE(eventKinds(u"nope"_s).isEmpty());
}

TEST_F(ReceiveServerTest, BodiesOfTheWrongLengthLeaveNothingBehind)
{
    // Each file is listed with a size that its upload then breaks in its own way: nine bytes for
    // ten, four in a chunk for three, a declared four for three, and two senders that disappear
    // before the end.
    ASSERT_EQ(askTransfer({meta(u"short"_s, u"short.bin"_s, 10), meta(u"long"_s, u"long.bin"_s, 3),
                           meta(u"declared"_s, u"declared.bin"_s, 3), meta(u"cut"_s, u"cut.bin"_s, 1000),
                           meta(u"largeCut"_s, u"large-cut.bin"_s, 4 * 1024 * 1024)})
                  .status,
              200);

    const RawResponse shortBody = upload(u"short"_s, "123456789");
    EXPECT_EQ(shortBody.status, 500);
    EXPECT_EQ(shortBody.body, incomplete);
    EXPECT_EQ(one(sendRaw(port, chunkedUpload(u"long"_s, "1234"))).body, incomplete);
    EXPECT_EQ(one(sendRaw(port, uploadHead(u"s1"_s, u"declared"_s, 4) + "1234")).body, incomplete);
    // A sender that cuts the connection has no answer to read, so the result is taken from the
    // failed event. That event may come after sendRaw returns, hence the wait.
    QCoro::waitFor(sendRaw(port, uploadHead(u"s1"_s, u"cut"_s, 1000) + QByteArray(400, 'x'), {.cutAfter = 300}));
    ASSERT_TRUE(test::waitUntil([this] { return eventKinds(u"cut"_s).contains(u"failed"_s); }, 2000));
    QCoro::waitFor(sendRaw(port, uploadHead(u"s1"_s, u"largeCut"_s, 4 * 1024 * 1024) + patterned(3 * 1024 * 1024),
                           {.cutAfter = 3 * 1024 * 1024}));
    ASSERT_TRUE(test::waitUntil([this] { return eventKinds(u"largeCut"_s).contains(u"failed"_s); }, 5000));

    for (const QString &id : {u"short"_s, u"long"_s, u"declared"_s, u"cut"_s, u"largeCut"_s})
        EXPECT_EQ(eventKinds(id).last(), u"failed"_s) << id.toStdString();
    // The large cut upload ran last, so the newest event in the list belongs to it.
    EXPECT_EQ(events.last().text, u"соединение прервано, файл получен не целиком"_s) << "a killed sender";
    // Paths from allFiles carry the save folder as a prefix, so an empty result rules out partial
    // files as well as finished ones.
    EXPECT_TRUE(allFiles().filter(u"save/"_s).isEmpty()) << allFiles().join(u' ').toStdString();

    // A failed file may be sent again, from the first byte.
    EXPECT_EQ(one(sendRaw(port, chunkedUpload(u"long"_s, "123"))).status, 200);
    EXPECT_EQ(readFile(saved(u"long.bin"_s)), "123");
}

// A declared length past what any file holds once made the receiver spin on it for good.
TEST_F(ReceiveServerTest, ALengthNoFileCanHoldIsRefusedUnreadAndTheServerGoesOn)
{
    ASSERT_EQ(askTransfer({meta(u"empty"_s, u"empty.bin"_s, 0), meta(u"one"_s, u"one.bin"_s, 1)}).status, 200);
    const QByteArray info = "GET /api/info HTTP/1.1\r\nConnection: close\r\n\r\n";
    // These are 2^64 - 1 and 2^63. Neither fits a signed 64-bit integer, whose largest value is
    // 2^63 - 1, and forced into one they would turn negative: the first would become -1.
    for (const QByteArray length : {"18446744073709551615", "9223372036854775808"}) {
        // Both a file listed as empty and one with a size are tried, since the excessive length
        // must be refused whatever the listed size is.
        for (const QString &id : {u"empty"_s, u"one"_s}) {
            const QByteArray head = "POST /api/upload?" + protocol::uploadQuery(u"s1"_s, id)
                                    + " HTTP/1.1\r\nContent-Length: " + length + "\r\n\r\n";
            EXPECT_EQ(one(sendRaw(port, head + "xyz", {.limit = std::chrono::seconds(10)})).status, 413)
                << length.toStdString() << ' ' << id.toStdString();
            // A plain request after each refusal proves that the server still answers. The limit
            // turns a server stuck in a loop into a failed check.
            EXPECT_EQ(one(sendRaw(port, info, {.limit = std::chrono::seconds(10)})).status, 200) << "the server goes on";
        }
    }
    // A file listed as empty takes an empty body, however the body is framed.
    EXPECT_EQ(one(sendRaw(port, uploadHead(u"s1"_s, u"empty"_s, 3) + "abc")).body, incomplete);
    EXPECT_EQ(one(sendRaw(port, chunkedUpload(u"empty"_s, "abc"))).body, incomplete);
    EXPECT_TRUE(allFiles().filter(u"save/"_s).isEmpty()) << allFiles().join(u' ').toStdString();
    // The refusals above must not have used up the file: an honest empty upload still succeeds in
    // the same session.
    EXPECT_EQ(upload(u"empty"_s, {}).status, 200);
    EXPECT_EQ(readFile(saved(u"empty.bin"_s)), QByteArray());
}

// The sender stops partway without closing the connection, so the receiver has to end the upload
// by its own timeout. The answer must still reach the sender, as its side is open.
TEST_F(ReceiveServerTest, ASenderFallenSilentMidFileIsGivenUpWithNothingLeftBehind)
{
    startServer({.http = {.bodyStallTimeout = std::chrono::milliseconds(200)}});
    // A small file, and a large one that goes from the socket to the disk inside the system.
    const qint64 large = 3 * 1024 * 1024;
    ASSERT_EQ(askTransfer({meta(u"small"_s, u"small.bin"_s, 1000), meta(u"large"_s, u"large.bin"_s, large)}).status, 200);
    // The small file stops at 400 of 1000 bytes. The large one stops 700 KiB short, at 2,428,928
    // of 3,145,728 bytes, well after its transfer is under way.
    for (const auto &[id, size, sent] : {std::tuple{u"small"_s, qint64(1000), qint64(400)},
                                         std::tuple{u"large"_s, large, large - 700 * 1024}}) {
        const RawResponse answer = one(sendRaw(port, uploadHead(u"s1"_s, id, size) + patterned(sent)));
        EXPECT_EQ(answer.status, 500) << id.toStdString();
        EXPECT_EQ(answer.body, incomplete) << id.toStdString();
        EXPECT_EQ(eventKinds(id).last(), u"failed"_s) << id.toStdString();
    }
    EXPECT_TRUE(allFiles().filter(u"save/"_s).isEmpty()) << allFiles().join(u' ').toStdString();
}

// A byte now and then never lets the body stall, yet holds a place for as long as the sender
// likes: a body must come at a least rate too.
TEST_F(ReceiveServerTest, AnUploadDrippingSlowerThanTheLeastRateIsGivenUp)
{
    // The two limits are set apart so that only the rate can end this upload. A byte every 50 ms
    // never reaches the stall limit of 5 s, but it gives about 6 bytes per 300 ms window where
    // 1000 bytes per second asks for 300.
    startServer({.http = {.bodyStallTimeout = std::chrono::seconds(5),
                          .minBodyBytesPerSecond = 1000,
                          .bodyRateWindow = std::chrono::milliseconds(300)}});
    const qint64 size = 400; // 20 s at a byte every 50 ms
    ASSERT_EQ(askTransfer({meta(u"drip"_s, u"drip.bin"_s, size)}).status, 200);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write(uploadHead(u"s1"_s, u"drip"_s, size));
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, &socket, [&socket] {
        // The timer goes on ticking after the server has given up, so the state is checked before
        // writing to a connection that may be closed.
        if (socket.state() == QAbstractSocket::ConnectedState)
            socket.write("x");
    });
    drip.start(50);
    // The wait of 10 s is shorter than the 20 s the whole file would need, so the upload cannot
    // reach its natural end first.
    ASSERT_TRUE(test::waitUntil([this] { return eventKinds(u"drip"_s).contains(u"failed"_s); }, 10000));
    EXPECT_EQ(events.last().text, u"соединение прервано, файл получен не целиком"_s);
    EXPECT_TRUE(allFiles().filter(u"save/"_s).isEmpty()) << allFiles().join(u' ').toStdString();
}

TEST_F(ReceiveServerTest, ALargeFileAndTheRequestBehindItOnOneConnectionArriveWhole)
{
    // The extra 123 bytes keep the size off any round block boundary, so the last piece is a
    // partial one and the next head starts at an odd place in the stream.
    const QByteArray large = patterned(5 * 1024 * 1024 + 123);
    ASSERT_EQ(askTransfer({meta(u"large"_s, u"large.bin"_s, large.size()), meta(u"next"_s, u"next.txt"_s, 4)}).status,
              200);
    // Sent in one go: the server must stop at the large body's last byte and find the next head.
    const QList<RawResponse> answers = QCoro::waitFor(
        sendRaw(port, uploadHead(u"s1"_s, u"large"_s, large.size()) + large + uploadHead(u"s1"_s, u"next"_s, 4) + "next",
                {.answers = 2}));
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0].body, protocol::uploadSavedAnswer(u"large.bin"_s));
    EXPECT_EQ(answers[1].body, protocol::uploadSavedAnswer(u"next.txt"_s));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two files of 5 MiB.
    EXPECT_TRUE(readFile(saved(u"large.bin"_s)) == large);
    EXPECT_EQ(readFile(saved(u"next.txt"_s)), "next");
    // Searches from the newest event backwards, because the events of the second file follow those
    // of the large one. The last progress report must stand at the full size and not at some
    // earlier step.
    const auto lastProgress = std::find_if(events.crbegin(), events.crend(), [](const Event &event) {
        return event.kind == u"progress"_s && event.fileId == u"large"_s;
    });
    ASSERT_NE(lastProgress, events.crend());
    EXPECT_EQ(lastProgress->bytes, large.size());
}

// Uploads written one after another without waiting for answers, as a sender that pipelines
// them does: each is answered in order as if it had come alone, and a stream that lies, repeats,
// strays or stops gets no more than its honest part stored, never a request smuggled in.
TEST_F(ReceiveServerTest, APipelinedStreamStoresOnlyWhatEachRequestHonestlyCarries)
{
    // Joins a head to a body without checking that they agree: up(s, "a", 3, "aaaa") leaves one
    // byte beyond the declared end.
    const auto up = [](const QString &session, const QString &file, qint64 declared, const QByteArray &body) {
        return uploadHead(session, file, declared) + body;
    };
    struct Case
    {
        const char *what;
        // A plain function pointer, so the lambdas in the table can capture nothing. The request
        // builder is handed to them as an argument for that reason.
        QByteArray (*stream)(const QString &session, decltype(up) up);
        QList<int> answers; // in order, up to where the server closes
        // Written in sorted order, since the folder listing is sorted before the two are compared.
        QStringList stored;
        bool closes = true;       // the server closes after the last answer
        bool cutAtTheEnd = false; // the sender stops there, mid-request
    };
    // A request that fails ends the connection, so the honest ones queued behind it are neither
    // answered nor stored. In "a file twice", for instance, the second "a" gets 409 and "b" is
    // absent from both lists.
    const Case cases[] = {
        {"honest", [](const QString &s, decltype(up) u) { return u(s, u"a"_s, 4, "aaaa") + u(s, u"b"_s, 4, "bbbb") + u(s, u"c"_s, 4, "cccc"); },
         {200, 200, 200}, {u"a.bin"_s, u"b.bin"_s, u"c.bin"_s}, false},
        {"a length shorter than listed", [](const QString &s, decltype(up) u) { return u(s, u"a"_s, 3, "aaaa") + u(s, u"b"_s, 4, "bbbb"); },
         {500}, {}},
        {"a length longer than listed", [](const QString &s, decltype(up) u) { return u(s, u"a"_s, 8, "aaaa") + u(s, u"b"_s, 4, "bbbb"); },
         {500}, {}},
        // What the length leaves over is the next request, and is checked as one.
        {"a body longer than its length", [](const QString &s, decltype(up) u) {
             // The first request declares 4 bytes, so its body ends after "aaaa" and the rest is
             // read as a complete upload of "c". The stream is thus answered as a, c, b, and all
             // three files are stored.
             return u(s, u"a"_s, 4, "aaaa" + u(s, u"c"_s, 4, "cccc")) + u(s, u"b"_s, 4, "bbbb"); },
         {200, 200, 200}, {u"a.bin"_s, u"b.bin"_s, u"c.bin"_s}, false},
        {"garbage after a body", [](const QString &s, decltype(up) u) { return u(s, u"a"_s, 4, "aaaa") + "XYZ " + u(s, u"b"_s, 4, "bbbb"); },
         {200, 400}, {u"a.bin"_s}},
        {"a file twice", [](const QString &s, decltype(up) u) { return u(s, u"a"_s, 4, "aaaa") + u(s, u"a"_s, 4, "AAAA") + u(s, u"b"_s, 4, "bbbb"); },
         {200, 409}, {u"a.bin"_s}},
        {"a file not listed", [](const QString &s, decltype(up) u) { return u(s, u"a"_s, 4, "aaaa") + u(s, u"x"_s, 4, "xxxx") + u(s, u"b"_s, 4, "bbbb"); },
         {200, 404}, {u"a.bin"_s}},
        {"another session's file", [](const QString &s, decltype(up) u) { return u(s, u"a"_s, 4, "aaaa") + u(u"other"_s, u"b"_s, 4, "bbbb") + u(s, u"c"_s, 4, "cccc"); },
         {200, 403}, {u"a.bin"_s}},
        {"stopping midway", [](const QString &s, decltype(up) u) { return u(s, u"a"_s, 4, "aaaa") + u(s, u"b"_s, 4, "bbbb").chopped(2); },
         {200}, {u"a.bin"_s}, false, true},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A session and a folder of its own for each case keep files left pending by a refused
        // stream, and names already stored, from affecting the next case.
        const QString session = u"p%1"_s.arg(++number);
        const QString folder = u"case%1"_s.arg(number);
        ASSERT_EQ(askTransfer({meta(u"a"_s, u"a.bin"_s, 4, folder + u"/a.bin"_s), meta(u"b"_s, u"b.bin"_s, 4, folder + u"/b.bin"_s),
                               meta(u"c"_s, u"c.bin"_s, 4, folder + u"/c.bin"_s)},
                              session)
                      .status,
                  200);
        // Where the server should close, one answer more than expected is asked for. The reading
        // then goes on until the connection ends, and a surplus answer to a request behind the
        // failed one would show up in the statuses.
        const QList<RawResponse> answers = QCoro::waitFor(
            sendRaw(port, c.stream(session, up), {.answers = static_cast<int>(c.answers.size()) + (c.closes ? 1 : 0)}));
        QList<int> statuses;
        for (const RawResponse &answer : answers)
            statuses.append(answer.status);
        if (c.cutAtTheEnd) { // answered as far as it went; the request cut off fails, leaving nothing
            ASSERT_TRUE(test::waitUntil([this] { return eventKinds(u"b"_s).contains(u"failed"_s); }, 5000));
        }
        if (c.closes) {
            EXPECT_TRUE(!answers.isEmpty() && answers.last().closedByServer);
        }
        EXPECT_EQ(statuses, c.answers);
        // Hidden entries are included and nothing is filtered by name, so a leftover partial file
        // makes the comparison fail. A folder that was never created lists as empty, which suits
        // the cases that store nothing.
        QStringList stored = QDir(saved(folder)).entryList(QDir::Files | QDir::Hidden);
        stored.sort();
        EXPECT_EQ(stored, c.stored);
        // The expected content is the first letter of the name four times, so a.bin must hold
        // "aaaa". In the case that sends the file twice, this also shows that the later "AAAA" did
        // not replace it.
        for (const QString &name : std::as_const(c.stored))
            EXPECT_EQ(readFile(saved(folder + u'/' + name)), QByteArray(4, name.at(0).toLatin1()));
        // The identifiers a, b and c return in each case, so old events must go, or the wait for a
        // failed "b" could be met by an earlier case.
        events.clear();
    }
    EXPECT_TRUE(allFiles().filter(u".part"_s).isEmpty()) << allFiles().join(u' ').toStdString();
}

TEST_F(ReceiveServerTest, AnEmptyFileIsStoredWithOneFinalProgress)
{
    ASSERT_EQ(askTransfer({meta(u"f1"_s, u"empty.txt"_s, 0)}).status, 200);
    EXPECT_EQ(upload(u"f1"_s, {}).status, 200);
    EXPECT_EQ(readFile(saved(u"empty.txt"_s)), QByteArray());
    EXPECT_EQ(eventKinds(u"f1"_s), (QStringList{u"started"_s, u"progress"_s, u"completed"_s}));
    // The event at index 1 is the progress report, as the order checked above shows. An empty file
    // still gets one, with zero bytes.
    EXPECT_EQ(events[1].bytes, 0);
}

TEST_F(ReceiveServerTest, ParallelUploadsOfOneNameEndInTwoFilesAndRunningDuplicatesAreRefused)
{
    ASSERT_EQ(askTransfer({meta(u"f1"_s, u"same.txt"_s, 6), meta(u"f2"_s, u"same.txt"_s, 6)}).status, 200);
    QTcpSocket first;
    QTcpSocket second;
    // Each upload sends its head and half of its body, then pauses, so both are in progress at the
    // same time under the same wanted name.
    for (auto [socket, id] : {std::pair{&first, u"f1"_s}, std::pair{&second, u"f2"_s}}) {
        socket->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(socket->waitForConnected(2000));
        socket->write(uploadHead(u"s1"_s, id, 6) + "abc");
    }
    ASSERT_TRUE(test::waitUntil([this] { return eventKinds(u"f1"_s).size() + eventKinds(u"f2"_s).size() == 2; }, 2000));

    // The first upload is still running at this point, so a second one for the same file is
    // refused even though nothing has been stored yet.
    EXPECT_EQ(upload(u"f1"_s, "abcdef").body, R"({"error":"duplicate upload"})");

    first.write("def");
    second.write("DEF");
    // Six events are three for each file: started, progress and completed. The refused duplicate
    // adds none to that count.
    ASSERT_TRUE(test::waitUntil([this] { return events.count() >= 6 && server->sessionCount() == 0; }, 2000));
    // Which upload gets the plain name is left open, so the two contents are looked for in either
    // file.
    const QList<QByteArray> stored = {readFile(saved(u"same.txt"_s)), readFile(saved(u"same (1).txt"_s))};
    EXPECT_TRUE(stored.contains("abcdef"));
    EXPECT_TRUE(stored.contains("abcDEF"));
}

TEST_F(ReceiveServerTest, HostileNamesNeverLeaveTheSaveFolder)
{
    const QString outside = QFileInfo(saveDir()).absolutePath() + u"/outside"_s;
    QDir().mkpath(outside);
    QDir().mkpath(saveDir());
    // Without links (Windows without the privilege, Wine) the names alone are tried.
    const std::optional<QString> noLink = test::makeSymlink(outside, saved(u"link"_s));
    // An engaged value holds the reason why no link could be made. That is a failure except on
    // platforms where links may be refused.
    if (noLink && !test::linksMayBeRefused)
        FAIL() << noLink->toStdString();

    // Each entry pairs a file name with an optional relative path. Entries without a path test the
    // name itself, and the others use a harmless name under a hostile folder.
    QList<std::pair<QString, std::optional<QString>>> hostile = {
        {u"../../escape.txt"_s, std::nullopt},
        {u"/etc/passwd"_s, std::nullopt},
        {u"C:\\Windows\\win.ini"_s, std::nullopt},
        {u"\\\\server\\share\\unc.txt"_s, std::nullopt},
        {u"nul\u0000byte.txt"_s, std::nullopt},
        {u"line\r\nbreak.txt"_s, std::nullopt},
        {QString(300, u'n') + u".txt"_s, std::nullopt},
        {u"<>:\"|?*.txt"_s, std::nullopt},
        {u".."_s, std::nullopt},
        {u".. ."_s, std::nullopt},
        {u"x.txt"_s, u"../../../outside/x.txt"_s},
        {u"x.txt"_s, u"/tmp/abs/x.txt"_s},
        {u"x.txt"_s, u"C:/Windows/x.txt"_s},
        {u"x.txt"_s, u"//server/share/x.txt"_s},
        {u"x.txt"_s, u".. ./.. ./x.txt"_s},
        {u"x.txt"_s, u"..\\..\\outside\\x.txt"_s},
    };
    // These two paths pass through a link that leads out of the save folder. Unlike the names
    // above, which are stored in some harmless form, they have to be refused.
    if (!noLink)
        hostile += {{u"x.txt"_s, u"link/inner/x.txt"_s}, {u"x.txt"_s, u"link/x.txt"_s}};
    QList<FileMeta> files;
    for (qsizetype i = 0; i < hostile.size(); ++i)
        files.append(meta(u"f%1"_s.arg(i), hostile[i].first, 2, hostile[i].second));
    ASSERT_EQ(askTransfer(files).status, 200);

    for (const FileMeta &file : std::as_const(files)) {
        const RawResponse answer = upload(file.id, "ok");
        if (file.rel && file.rel->startsWith(u"link/"_s)) {
            EXPECT_EQ(answer.status, 500);
            EXPECT_TRUE(protocol::extractError(answer.body).value_or(QString()).startsWith(u"Ошибка записи на диск: "_s));
        } else {
            EXPECT_EQ(answer.status, 200) << file.name.toStdString() << " " << file.rel.value_or(QString()).toStdString();
        }
    }
    EXPECT_TRUE(QDir(outside).isEmpty());
    for (const QString &path : allFiles())
        EXPECT_TRUE(path.startsWith(u"save/"_s)) << path.toStdString();
    // Without the link, the 16 entries give 16 files. With it there are 18 entries, of which two
    // are refused, and the link itself is listed: 18 - 2 + 1 = 17.
    EXPECT_EQ(allFiles().size(), noLink ? files.size() : files.size() - 2 + 1); // but the two refused, plus the link
}

// Every entry of the tree at root but the save folder, with what a link points at and what a
// file holds, so that any change outside the save folder shows.
QStringList listingOutside(const QString &root, const QString &saveDir)
{
    QStringList listing;
    // Links are listed but not followed, as FollowSymlinks is not set. The System flag is needed
    // for links whose target does not exist, which would otherwise be left out.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        // The slash is part of the prefix so that a neighbour whose name merely begins like the
        // save folder is still listed.
        if (info.filePath() == saveDir || info.filePath().startsWith(saveDir + u'/'))
            continue;
        const QString entry = QDir(root).relativeFilePath(info.filePath());
        // Links are tested first because isDir follows them: a link to a folder would be listed as
        // an ordinary folder, and a change of its target would go unseen.
        if (info.isSymLink())
            listing.append(entry + u" -> "_s + info.symLinkTarget());
        else if (info.isDir())
            listing.append(entry + u"/"_s);
        else
            listing.append(entry + u" = "_s + QString::fromLatin1(readFile(info.filePath()).toHex()));
    }
    // The iterator promises no order, and two listings are compared as whole lists.
    listing.sort();
    return listing;
}

// Links a local user (or an earlier download) left in the save folder never lead a received
// file out of it, whether they point at a file, a folder or nothing; a folder in a file's
// place, or a link in a partial file's place, only makes the file take the next free name.
TEST_F(ReceiveServerTest, LinksAndFoldersInTheWayNeverLeadAFileOutOfTheSaveFolder)
{
    const QString root = QFileInfo(saveDir()).absolutePath();
    const QString outside = root + u"/outside"_s;
    QDir().mkpath(outside + u"/folder"_s);
    // A folder stands where the file should go, so report.pdf has to move on to "report (1).pdf".
    QDir().mkpath(saved(u"report.pdf"_s));
    QFile original(outside + u"/existing.txt"_s);
    ASSERT_TRUE(original.open(QIODevice::WriteOnly));
    original.write("original");
    original.close();
    // The targets cover different ways to escape: writing through this link would create a file
    // outside, and through the next one it would overwrite an existing file. The folder links then
    // test a file name that is taken by a link to a folder, present or gone.
    QUORVEL_LINK_OR_SKIP(outside + u"/created.txt"_s, saved(u"sym.txt"_s));
    QUORVEL_LINK_OR_SKIP(outside + u"/existing.txt"_s, saved(u"live.txt"_s));
    QUORVEL_LINK_OR_SKIP(outside + u"/folder"_s, saved(u"dirlink"_s));
    QUORVEL_LINK_OR_SKIP(outside + u"/gone"_s, saved(u"dangling-dir"_s));
    QUORVEL_LINK_OR_SKIP(outside + u"/partial.txt"_s, saved(u"pending.txt.part"_s));
    // Taken once the setup is complete, so any difference at the end comes from the uploads.
    const QStringList before = listingOutside(root, saveDir());
    // A file written without a name until whole needs no partial name: the link standing at
    // one is then no reason to take another final name.
    QFile probe;
    QString probeError;
    const bool writesUnnamed = createUnnamedFile(probe, saveDir(), probeError) == UnnamedOutcome::done;
    probe.close();

    const QList<std::pair<FileMeta, QString>> cases = {
        {meta(u"f1"_s, u"sym.txt"_s, 2), u"sym (1).txt"_s},
        {meta(u"f2"_s, u"live.txt"_s, 2), u"live (1).txt"_s},
        {meta(u"f3"_s, u"dirlink"_s, 2), u"dirlink (1)"_s},
        {meta(u"f4"_s, u"dangling-dir"_s, 2), u"dangling-dir (1)"_s},
        {meta(u"f5"_s, u"pending.txt"_s, 2), writesUnnamed ? u"pending.txt"_s : u"pending (1).txt"_s},
        {meta(u"f6"_s, u"report.pdf"_s, 2), u"report (1).pdf"_s},
    };
    QList<FileMeta> files;
    for (const auto &[file, storedAs] : cases)
        files.append(file);
    ASSERT_EQ(askTransfer(files).status, 200);

    for (const auto &[file, storedAs] : cases) {
        const RawResponse answer = upload(file.id, "ok");
        EXPECT_EQ(answer.status, 200) << file.name.toStdString();
        EXPECT_EQ(answer.body, protocol::uploadSavedAnswer(storedAs));
        EXPECT_EQ(readFile(saved(storedAs)), "ok") << storedAs.toStdString();
        // Reading follows links, so the content alone could not tell a real file from a link to
        // one outside.
        EXPECT_FALSE(QFileInfo(saved(storedAs)).isSymLink()) << storedAs.toStdString();
    }
    EXPECT_EQ(listingOutside(root, saveDir()), before);
}

TEST_F(ReceiveServerTest, AFullDiskFailsTheFileAndTheServerGoesOn)
{
    // The folder has to exist before it can serve as a mount point.
    QDir().mkpath(saveDir());
    QProcess mount;
    mount.start(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size=1m"_s, u"tmpfs"_s, saveDir()});
    if (!mount.waitForFinished(5000) || mount.exitCode() != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    // Set up after the skip, so it runs only when the mount succeeded, and it also runs when a
    // failed assertion leaves the test early.
    const auto unmount = qScopeGuard([this] { QProcess::execute(u"umount"_s, {saveDir()}); });

    // Twice the size of the mounted file system, so the write must run out of space partway
    // through.
    const QByteArray big(2 * 1024 * 1024, 'b');
    ASSERT_EQ(askTransfer({meta(u"big"_s, u"big.bin"_s, big.size()), meta(u"small"_s, u"small.txt"_s, 5)}).status, 200);
    const RawResponse full = upload(u"big"_s, big);
    EXPECT_EQ(full.status, 500);
    EXPECT_TRUE(protocol::extractError(full.body).value_or(QString()).startsWith(u"Ошибка записи на диск: "_s))
        << full.body.toStdString();
    // The small file can be stored only if the failed one gave its space back, so this also checks
    // the clean-up.
    EXPECT_EQ(upload(u"small"_s, "small").status, 200);
    EXPECT_EQ(QDir(saveDir()).entryList(QDir::Files), QStringList{u"small.txt"_s});
}

// Real clients from the distribution: curl streams a file with Expect: 100-continue, and
// Python's http.client speaks plain HTTP/1.1.
QCoro::Task<int> runProcess(QString program, QStringList arguments, QByteArray *output)
{
    // The program and its arguments are held by value because the coroutine outlives the call that
    // starts it. The output is a plain pointer, so the caller must keep its target alive until the
    // task is done.
    QProcess process;
    process.start(program, arguments);
    // The wait is asynchronous so that the event loop goes on while the program talks to the
    // server. A blocking wait would stop event handling in this thread.
    auto finishing = qCoro(process).waitForFinished(std::chrono::seconds(30));
    co_await finishing;
    *output = process.readAllStandardOutput() + process.readAllStandardError();
    // A crashed program has no meaningful exit code, so it is reported as -1 and cannot pass for a
    // success.
    co_return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

TEST_F(ReceiveServerTest, CurlStreamsAFileThroughContinue)
{
    const QString curl = QStandardPaths::findExecutable(u"curl"_s);
#if defined(_WIN32)
    if (curl.isEmpty())
        GTEST_SKIP() << "no curl.exe here (Windows 10 and later have one, Wine has none)";
#endif
    ASSERT_FALSE(curl.isEmpty()) << "curl is installed by the test command";
    QTemporaryDir source;
    QFile file(source.filePath(u"big.bin"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray content(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    file.write(content);
    file.close();
    ASSERT_EQ(askTransfer({meta(u"f1"_s, u"big.bin"_s, content.size())}).status, 200);

    QByteArray output;
    const QString url = u"http://127.0.0.1:%1/api/upload?%2"_s.arg(port).arg(
        QString::fromLatin1(protocol::uploadQuery(u"s1"_s, u"f1"_s)));
    // With -T curl streams the file and would use PUT, so -X sets the method to POST. -sS hides
    // the progress meter but keeps error messages.
    const int exit = QCoro::waitFor(runProcess(curl, {u"-sS"_s, u"-X"_s, u"POST"_s, u"-T"_s, file.fileName(), url}, &output));
    EXPECT_EQ(exit, 0) << output.toStdString();
    // Standard output and standard error arrive joined, so an exact match also means that curl
    // printed no complaint.
    EXPECT_EQ(output, R"({"ok":true,"saved":"big.bin"})");
    EXPECT_TRUE(readFile(saved(u"big.bin"_s)) == content);
}

TEST_F(ReceiveServerTest, PythonHttpClientRunsAWholeSession)
{
    const QString python = QStandardPaths::findExecutable(u"python3"_s);
#if defined(_WIN32)
    if (python.isEmpty())
        GTEST_SKIP() << "no Python for Windows here";
#endif
    ASSERT_FALSE(python.isEmpty()) << "python3 is installed by the test command";
    const QString script = uR"(
import http.client, json, sys
port = int(sys.argv[1])
c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
c.request("GET", "/api/info")
r = c.getresponse(); info = json.loads(r.read())
body = json.dumps({"sessionId": "py", "from": {"id": "p", "name": "Питон"},
                   "files": [{"id": "a", "name": "hello.txt", "size": 5, "mime": "text/plain"}]})
c.request("POST", "/api/transfer-request", body.encode(), {"content-type": "application/json; charset=utf-8"})
r = c.getresponse(); decision = json.loads(r.read())
c.request("POST", "/api/upload?session=py&file=a", b"hello", {"content-type": "text/plain"})
r = c.getresponse(); stored = json.loads(r.read())
print(info["app"], decision["accepted"], r.status, stored["saved"])
)"_s;
    QByteArray output;
    // With -c the script text is an argument itself, and the port that follows it becomes
    // sys.argv[1].
    const int exit = QCoro::waitFor(runProcess(python, {u"-c"_s, script, QString::number(port)}, &output));
    EXPECT_EQ(exit, 0) << output.toStdString();
    // Trimmed because print ends the line, with a line ending that depends on the platform.
    EXPECT_EQ(output.trimmed(), "Quorvel Send True 200 hello.txt");
    EXPECT_EQ(readFile(saved(u"hello.txt"_s)), "hello");
}

} // namespace

namespace {

TEST_F(ReceiveServerTest, AFailingExistenceCheckFreesTheFileAndTellsTheService)
{
    QDir().mkpath(saveDir());
    QUORVEL_LINK_OR_SKIP(saved(u"loop"_s), saved(u"loop"_s)); // a link to itself cannot be resolved
    ASSERT_EQ(askTransfer({meta(u"f1"_s, u"x.txt"_s, 2, u"loop/x.txt"_s)}).status, 200);

    const RawResponse answer = upload(u"f1"_s, "ok");
    EXPECT_EQ(answer.status, 500);
    EXPECT_TRUE(protocol::extractError(answer.body).value_or(QString()).startsWith(u"Ошибка записи на диск: "_s));
    // The failure comes before the file is taken up, so there is a failed event with no started
    // event ahead of it.
    EXPECT_EQ(eventKinds(u"f1"_s), QStringList{u"failed"_s});

    // Removing a link takes away the link itself and not a target. The name is then free for a
    // real folder, and the same upload can succeed.
    QFile::remove(saved(u"loop"_s));
    EXPECT_EQ(upload(u"f1"_s, "ok").status, 200); // not stuck as running
}

} // namespace

namespace {

// No session exists, so the refusal is settled by the head while 32 MiB are still on their way.
// Closing a socket with unread data can reset the connection and destroy an answer already sent,
// so the sender must be able to read the 403 in spite of its unfinished body.
TEST_F(ReceiveServerTest, ARefusalReachesASenderThatIsStillSendingItsBody)
{
    const RawResponse answer = upload(u"f1"_s, QByteArray(32 * 1024 * 1024, 'x'));
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, R"({"error":"session is not accepted"})");
}

} // namespace

namespace {

// A disk failure names its cause: what stands in the way, or the file system's own message.
TEST_F(ReceiveServerTest, DiskFailuresAnswerWithTheirCause)
{
    QDir().mkpath(saveDir());
    // A plain file takes the name that the first upload needs for its folder, so the folder cannot
    // be made.
    QFile blocking(saved(u"Photos"_s));
    ASSERT_TRUE(blocking.open(QIODevice::WriteOnly));
    blocking.close();
    // Large enough to arrive under a partial name wherever small files are written unnamed.
    const QByteArray rest(ReceivedFile::unnamedFileLimit, 'c');
    ASSERT_EQ(askTransfer({meta(u"blocked"_s, u"a.jpg"_s, 2, u"Photos/a.jpg"_s),
                           meta(u"lost"_s, u"lost.bin"_s, 2 + rest.size())})
                  .status,
              200);

    const RawResponse blocked = upload(u"blocked"_s, "ok");
    EXPECT_EQ(blocked.status, 500);
    EXPECT_EQ(protocol::extractError(blocked.body),
              u"Ошибка записи на диск: на месте папки %1 уже есть файл"_s.arg(saved(u"Photos"_s)));

    // The partial file vanishes before the last bytes arrive: the rename that should finish
    // the file fails, and says why.
    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(sender.waitForConnected(2000));
    sender.write(uploadHead(u"s1"_s, u"lost"_s, 2 + rest.size()) + "ab");
    // The partial file must exist before it can be taken away, and its presence also shows that
    // the upload has begun. The remaining bytes are held back until then.
    ASSERT_TRUE(test::waitUntil([this] { return QFile::exists(saved(u"lost.bin.part"_s)); }, 5000));
#if defined(_WIN32)
    // Windows keeps a file in place while it is open: nothing else can take the partial file
    // away, and the file completes.
    EXPECT_FALSE(QFile::remove(saved(u"lost.bin.part"_s)));
    sender.write(rest);
    ASSERT_TRUE(test::waitUntil([this] { return eventKinds(u"lost"_s).contains(u"completed"_s); }, 5000));
    EXPECT_EQ(readFile(saved(u"lost.bin"_s)), "ab" + rest);
#else
    // On POSIX systems an open file can lose its name and still be written to, so the rest of the
    // body arrives without error and the loss shows only at the rename.
    ASSERT_TRUE(QFile::remove(saved(u"lost.bin.part"_s)));
    sender.write(rest);
    ASSERT_TRUE(test::waitUntil([this] { return eventKinds(u"lost"_s).contains(u"failed"_s); }, 5000));
    // The expected text is built with strerror, so it matches the system's own wording for a
    // missing file.
    EXPECT_EQ(events.last().text, u"Ошибка записи на диск: "_s + QString::fromLocal8Bit(std::strerror(ENOENT)));
#endif
}

} // namespace

