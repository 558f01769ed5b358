// quorvel-send receive: how it sums sessions up, and the program itself against a sender of the
// test's own making, raw requests on loopback as a hostile or unusual peer would send them.

#include "cli/cli_loopback.h"
#include "cli/received_sessions.h"
#include "support/qt_printers.h"
#include "support/raw_http.h"
#include "support/wait.h"

#include <qcoro/qcorotask.h>

#include <QObject>

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;
using quorvel::test::CliProcess;
using quorvel::test::eventsNamed;
using quorvel::test::RawOptions;
using quorvel::test::RawResponse;
using quorvel::test::waitUntil;

namespace {

using quorvel::IncomingTransferSession;
using quorvel::TransferDirection;
using quorvel::TransferItem;
using quorvel::TransferStatus;
using quorvel::cli::ReceivedSessions;

// Every request comes from the same sender, whose name is the one expected in the summaries. A
// file's name is its id with ".bin".
IncomingTransferSession requestOf(const QString &session, const QStringList &fileIds)
{
    IncomingTransferSession request{session, u"mom-id"_s, u"Mom's phone"_s, u"10.0.0.7"_s, {}};
    for (const QString &id : fileIds)
        request.files.append({id, id + u".bin"_s, 100, u"application/octet-stream"_s, std::nullopt});
    return request;
}

// Describes a file exactly as requestOf() lists it, so that session and file id tie an outcome to
// the request.
TransferItem itemOf(const QString &session, const QString &fileId, TransferStatus status)
{
    TransferItem item;
    item.id = session + u':' + fileId;
    item.sessionId = session;
    item.direction = TransferDirection::incoming;
    item.meta = {fileId, fileId + u".bin"_s, 100, u"application/octet-stream"_s, std::nullopt};
    item.status = status;
    return item;
}

TEST(ReceivedSessions, EachFileCountsOnceByItsLastOutcomeWhenTheSessionEnds)
{
    using enum TransferStatus;
    struct Case
    {
        const char *what;
        QList<std::pair<QString, TransferStatus>> outcomes;
        ReceivedSessions::Summary expected;
    };
    // The three numbers are received, failed and not received, and here they add up to the four
    // listed files. In the second case b fails and then completes, so it counts as received, and c
    // fails twice but counts once: 3, 1, 0. In the last case x was not in the request and is left
    // out, so only a is received and b, c and d are missing: 1, 0, 3.
    const Case cases[] = {
        {"each once", {{u"a"_s, completed}, {u"b"_s, completed}, {u"c"_s, failed}, {u"d"_s, completed}},
         {u"s"_s, u"Mom's phone"_s, 3, 1, 0}},
        {"failed, then sent again",
         {{u"a"_s, completed}, {u"b"_s, failed}, {u"b"_s, completed}, {u"c"_s, failed}, {u"c"_s, failed},
          {u"d"_s, completed}},
         {u"s"_s, u"Mom's phone"_s, 3, 1, 0}},
        {"two never sent", {{u"a"_s, completed}, {u"b"_s, failed}}, {u"s"_s, u"Mom's phone"_s, 1, 1, 2}},
        {"a file it never listed", {{u"a"_s, completed}, {u"x"_s, completed}}, {u"s"_s, u"Mom's phone"_s, 1, 0, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReceivedSessions sessions;
        // Nothing was open under this id, so there is no replaced session to report.
        EXPECT_FALSE(sessions.expect(requestOf(u"s"_s, {u"a"_s, u"b"_s, u"c"_s, u"d"_s})));
        for (const auto &[file, status] : c.outcomes)
            sessions.record(itemOf(u"s"_s, file, status));
        // takeEnded() is given the transfers that are still active. One of this session, whether
        // waiting for approval or running, holds the summary back even when all outcomes needed
        // are already recorded.
        for (const TransferStatus active : {awaitingApproval, inProgress})
            EXPECT_TRUE(sessions.takeEnded({itemOf(u"s"_s, u"d"_s, active)}).isEmpty()) << "a file is still to come";
        // The active file belongs to another session, so it does not hold this one back although
        // its file id, a, is also listed here.
        EXPECT_EQ(sessions.takeEnded({itemOf(u"other"_s, u"a"_s, inProgress)}), QList{c.expected});
        EXPECT_TRUE(sessions.takeEnded({}).isEmpty()) << "summed up once";
    }
}

TEST(ReceivedSessions, ASessionReplacedOrSentToAgainIsSummedUpAgain)
{
    using enum TransferStatus;
    ReceivedSessions sessions;
    // No expect() came before this outcome, so it opens no session.
    sessions.record(itemOf(u"unasked"_s, u"a"_s, completed));
    EXPECT_TRUE(sessions.takeEnded({}).isEmpty()) << "only sessions accepted here are summed up";

    // Accepted, then replaced under its id before it ended.
    sessions.expect(requestOf(u"s"_s, {u"a"_s, u"b"_s, u"c"_s}));
    sessions.record(itemOf(u"s"_s, u"a"_s, completed));
    // expect() hands back the summary of the session it displaces, because takeEnded() can no
    // longer give it: of a, b and c only a had completed, which makes 1, 0, 2.
    const std::optional<ReceivedSessions::Summary> replaced = sessions.expect(requestOf(u"s"_s, {u"x"_s, u"y"_s}));
    ASSERT_TRUE(replaced.has_value());
    EXPECT_EQ(*replaced, (ReceivedSessions::Summary{u"s"_s, u"Mom's phone"_s, 1, 0, 2}));
    sessions.record(itemOf(u"s"_s, u"x"_s, failed));
    sessions.record(itemOf(u"s"_s, u"y"_s, completed));
    // The count starts afresh with the new request, so the a completed earlier is not in it: y
    // received, x failed.
    EXPECT_EQ(sessions.takeEnded({}), QList{(ReceivedSessions::Summary{u"s"_s, u"Mom's phone"_s, 1, 1, 0})});

    // The failed file sent again after the summary: the session is summed up anew.
    sessions.record(itemOf(u"s"_s, u"x"_s, completed));
    // The earlier outcomes are kept after a summary: y still counts from before, and x moves from
    // failed to received.
    EXPECT_EQ(sessions.takeEnded({}), QList{(ReceivedSessions::Summary{u"s"_s, u"Mom's phone"_s, 2, 0, 0})});
    EXPECT_FALSE(sessions.expect(requestOf(u"s"_s, {u"z"_s}))) << "one summed up already has nothing more to say";
}

// Builds one entry of the "files" array; a caller may add further keys, as the replacement test
// does with "rel".
Json fileJson(const std::string &id, const std::string &name, qint64 size)
{
    return {{"id", id}, {"name", name}, {"size", size}, {"mime", "application/octet-stream"}};
}

// Sent again with the same session id, this replaces the earlier request instead of adding to it.
QByteArray transferRequest(const std::string &session, const Json &files)
{
    const Json body = {{"sessionId", session}, {"from", {{"id", "mom-id"}, {"name", "Mom's phone"}}}, {"files", files}};
    return quorvel::test::post("/api/transfer-request", QByteArray::fromStdString(body.dump()),
                               "Content-Type: application/json; charset=utf-8\r\n");
}

// Both ids go into the query as they are, without percent-encoding, so tests must use ids made of
// plain letters and digits.
QByteArray upload(const std::string &session, const std::string &file, const QByteArray &bytes)
{
    return quorvel::test::post(QByteArray::fromStdString("/api/upload?session=" + session + "&file=" + file), bytes);
}

// One request on a connection of its own to the receiver at port; the answer comes whenever the
// receiver gives it.
class Exchange
{
public:
    Exchange(int port, const QByteArray &request, std::optional<qsizetype> cutAfter = std::nullopt)
    {
        RawOptions options;
        options.cutAfter = cutAfter;
        options.limit = std::chrono::seconds(90);
        QCoro::connect(quorvel::test::sendRaw(port, request, options), &m_context,
                       [this](const QList<RawResponse> &responses) {
                           m_response = responses.isEmpty() ? RawResponse{} : responses.first();
                       });
    }

    bool isAnswered() const { return m_response.has_value(); }
    bool waitForAnswer(int ms = 15000) const
    {
        return waitUntil([this] { return isAnswered(); }, ms);
    }
    // Gives 0 while the exchange is still open, which is no HTTP status.
    int status() const { return m_response ? m_response->status : 0; }
    Json body() const
    {
        // Exceptions are turned off for parsing: a body that is not JSON gives a discarded value
        // and does not throw.
        return m_response ? Json::parse(m_response->body.toStdString(), nullptr, false) : Json();
    }
    // The status is checked first, so the body is read only for a 200.
    bool isAccepted() const { return status() == 200 && body().value("accepted", false); }

private:
    QObject m_context;
    std::optional<RawResponse> m_response;
};

// The position of the first event of the receiver that satisfies match, or -1.
qsizetype indexOf(const CliProcess &host, const std::function<bool(const Json &)> &match)
{
    const QList<Json> &events = host.events();
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (match(events[i]))
            return i;
    }
    return -1;
}

// Whether the receiver has asked about the request that lists a file of that name, after
// showing it.
bool isAskedAbout(const CliProcess &host, const std::string &fileName)
{
    const QList<Json> &events = host.events();
    const qsizetype shown = indexOf(host, [&fileName](const Json &e) {
        return e["event"] == "request" && std::any_of(e["files"].cbegin(), e["files"].cend(), [&fileName](const Json &f) {
                   return f["name"] == fileName;
               });
    });
    return shown >= 0
           && std::any_of(events.cbegin() + shown, events.cend(), [](const Json &e) { return e["event"] == "ask"; });
}

class ReceiveCommand : public quorvel::test::CliLoopbackTest
{
protected:
    int port() const { return heardAlpha().port; }
};

// A sender that replaces the request being asked about under the same session id: the answer
// typed for the first listing must not take the second, which is shown before it can be accepted.
TEST_F(ReceiveCommand, ARequestReplacedWhileAskedAboutIsShownAnewBeforeAnyAnswerTakesIt)
{
    CliProcess &alpha = receiver();
    Exchange first(port(), transferRequest("s1", Json::array({fileJson("f1", "holiday.jpg", 1000)})));
    ASSERT_TRUE(waitUntil([&alpha] { return eventsNamed(alpha, "request").size() == 1; }, 8000));

    Json many = Json::array();
    for (int i = 0; i < 38; ++i)
        many.push_back(fileJson("g" + std::to_string(i), "scan" + std::to_string(i) + ".pdf", 1000));
    Json startup = fileJson("g38", "invoice.pdf.exe", 1000);
    startup["rel"] = "Startup/invoice.pdf.exe";
    many.push_back(startup);
    Exchange second(port(), transferRequest("s1", many));
    ASSERT_TRUE(first.waitForAnswer());
    EXPECT_FALSE(first.isAccepted()) << "the request it replaced is told no";

    // Shown anew: the terminal lists what an answer would now accept, and asks once it could
    // have been read.
    EXPECT_TRUE(waitUntil([&alpha] { return eventsNamed(alpha, "request").size() == 2; }, 8000));
    ASSERT_TRUE(waitUntil([&alpha] { return isAskedAbout(alpha, "invoice.pdf.exe"); }, 8000));
    alpha.send("y");
    ASSERT_TRUE(second.waitForAnswer());

    // Typed once the replacement is listed, the "y" is the answer to it.
    EXPECT_TRUE(second.isAccepted());
    const qsizetype shown =
        indexOf(alpha, [](const Json &e) { return e["event"] == "request" && e["files"].size() == 39; });
    const qsizetype accepted =
        indexOf(alpha, [](const Json &e) { return e["event"] == "answer" && e["accepted"] == true; });
    ASSERT_GE(accepted, 0);
    EXPECT_GE(shown, 0) << "the replacement was accepted without ever being shown";
    EXPECT_LT(shown, accepted) << "the replacement was accepted before it was shown";
    const auto isReplaced = [](const Json &e) { return e["event"] == "answer" && e.value("replaced", false); };
    const std::optional<Json> replaced = alpha.find(isReplaced);
    ASSERT_TRUE(replaced.has_value()) << "the first request's end is not reported";
    EXPECT_EQ((*replaced)["accepted"], false);
    EXPECT_LT(indexOf(alpha, isReplaced), shown);
}

// Keys that reach the terminal before anyone could have read a replacement, typed ahead or
// within a second of it being shown, are no answer to it: it is asked about once it has been
// on screen that long, and until answered it takes no file.
TEST_F(ReceiveCommand, KeysTypedBeforeAReplacementCouldBeReadDoNotAnswerIt)
{
    CliProcess &alpha = receiver();
    Exchange first(port(), transferRequest("s1", Json::array({fileJson("f1", "holiday.jpg", 3)})));
    ASSERT_TRUE(waitUntil([&alpha] { return eventsNamed(alpha, "request").size() == 1; }, 8000));
    Exchange second(port(), transferRequest("s1", Json::array({fileJson("g1", "payload-0.exe", 3)})));
    alpha.send("y"); // typed ahead, for what was on screen
    ASSERT_TRUE(waitUntil([&alpha] { return eventsNamed(alpha, "request").size() == 2; }, 8000));
    alpha.send("y"); // at once: nobody has read it yet

    ASSERT_TRUE(waitUntil([&alpha] { return isAskedAbout(alpha, "payload-0.exe"); }, 8000))
        << "the replacement is never asked about";
    EXPECT_FALSE(second.isAnswered()) << "a key typed before it could be read answered it";
    Exchange early(port(), upload("s1", "g1", "abc"));
    ASSERT_TRUE(early.waitForAnswer());
    EXPECT_EQ(early.status(), 403);

    alpha.send("n");
    ASSERT_TRUE(second.waitForAnswer());
    EXPECT_FALSE(second.isAccepted());
    Exchange late(port(), upload("s1", "g1", "abc"));
    ASSERT_TRUE(late.waitForAnswer());
    EXPECT_EQ(late.status(), 403);
}

// A file that fails and is sent again counts once, by how it ended; the session is summarised
// when nothing of it is left to come, and a file that completed carries no error.
TEST_F(ReceiveCommand, ASessionIsSummarisedOnceByTheLastOutcomeOfEachFile)
{
    CliProcess &alpha = receiver({u"--yes"_s});
    const QByteArray bytes(100, 'x');
    Exchange request(port(), transferRequest("s2", Json::array({fileJson("a", "a.bin", 100), fileJson("b", "b.bin", 100),
                                                              fileJson("c", "c.bin", 100)})));
    ASSERT_TRUE(request.waitForAnswer());
    ASSERT_TRUE(request.isAccepted()) << request.body().dump();

    const auto fileEvents = [&alpha](const char *name) {
        QList<Json> found;
        for (const Json &event : eventsNamed(alpha, "file")) {
            if (event["name"] == name)
                found.append(event);
        }
        return found;
    };
    Exchange a(port(), upload("s2", "a", bytes));
    ASSERT_TRUE(a.waitForAnswer());
    EXPECT_EQ(a.status(), 200);
    const QByteArray broken = upload("s2", "b", bytes);
    Exchange cut(port(), broken, broken.size() - 50);
    ASSERT_TRUE(waitUntil([&] { return fileEvents("b.bin").size() == 1; }, 8000));
    EXPECT_EQ(fileEvents("b.bin").first()["status"], "failed");
    Exchange again(port(), upload("s2", "b", bytes));
    ASSERT_TRUE(again.waitForAnswer());
    EXPECT_EQ(again.status(), 200);
    ASSERT_TRUE(waitUntil([&] { return fileEvents("b.bin").size() == 2; }, 8000));
    const Json completed = fileEvents("b.bin").last();
    EXPECT_EQ(completed["status"], "completed");
    EXPECT_FALSE(completed.contains("error")) << completed.dump();
    EXPECT_TRUE(eventsNamed(alpha, "session").isEmpty()) << "c.bin has not come yet";

    Exchange c(port(), upload("s2", "c", bytes));
    ASSERT_TRUE(c.waitForAnswer());
    ASSERT_TRUE(waitUntil([&alpha] { return !eventsNamed(alpha, "session").isEmpty(); }, 8000));
    const QList<Json> summaries = eventsNamed(alpha, "session");
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_EQ(summaries[0]["received"], 3) << summaries[0].dump();
    EXPECT_EQ(summaries[0]["failed"], 0);
    EXPECT_EQ(summaries[0].value("not_received", -1), 0);
    EXPECT_GT(indexOf(alpha, [](const Json &e) { return e["event"] == "session"; }),
              indexOf(alpha, [](const Json &e) { return e["event"] == "file" && e["name"] == "c.bin"; }));
}

} // namespace
