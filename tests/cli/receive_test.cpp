// quorvel-send receive against a sender of the test's own making: raw requests from a host of
// the private network, as a hostile or unusual peer would send them.

#include "cli/cli_lab.h"
#include "support/qt_printers.h"
#include "support/raw_http.h"
#include "support/wait.h"

#include <qcoro/qcorotask.h>

#include <QObject>

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;
using quorvel::lab::LabHost;
using quorvel::test::eventsNamed;
using quorvel::test::RawOptions;
using quorvel::test::RawResponse;
using quorvel::test::waitUntil;

namespace {

Json fileJson(const std::string &id, const std::string &name, qint64 size)
{
    return {{"id", id}, {"name", name}, {"size", size}, {"mime", "application/octet-stream"}};
}

QByteArray transferRequest(const std::string &session, const Json &files)
{
    const Json body = {{"sessionId", session}, {"from", {{"id", "mom-id"}, {"name", "Mom's phone"}}}, {"files", files}};
    return quorvel::test::post("/api/transfer-request", QByteArray::fromStdString(body.dump()),
                               "Content-Type: application/json; charset=utf-8\r\n");
}

// One request on a connection of its own, sent from this process (host 3) to the receiver on
// host 1; the answer comes whenever the receiver gives it.
class Exchange
{
public:
    explicit Exchange(const QByteArray &request, std::optional<qsizetype> cutAfter = std::nullopt)
    {
        RawOptions options;
        options.from = QHostAddress(u"10.232.0.3"_s);
        options.to = QHostAddress(u"10.232.0.1"_s);
        options.cutAfter = cutAfter;
        options.limit = std::chrono::seconds(90);
        QCoro::connect(quorvel::test::sendRaw(53317, request, options), &m_context,
                       [this](const QList<RawResponse> &responses) {
                           m_response = responses.isEmpty() ? RawResponse{} : responses.first();
                       });
    }

    bool isAnswered() const { return m_response.has_value(); }
    bool waitForAnswer(int ms = 15000) const
    {
        return waitUntil([this] { return isAnswered(); }, ms);
    }
    int status() const { return m_response ? m_response->status : 0; }
    Json body() const
    {
        return m_response ? Json::parse(m_response->body.toStdString(), nullptr, false) : Json();
    }
    bool isAccepted() const { return status() == 200 && body().value("accepted", false); }

private:
    QObject m_context;
    std::optional<RawResponse> m_response;
};

// The position of the first event of the receiver that satisfies match, or -1.
qsizetype indexOf(const LabHost &host, const std::function<bool(const Json &)> &match)
{
    const QList<Json> &events = host.events();
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (match(events[i]))
            return i;
    }
    return -1;
}

class ReceiveCommand : public quorvel::test::CliLabTest
{
};

// A sender that replaces the request being asked about under the same session id: the answer
// typed for the first listing must not take the second, which is shown before it can be accepted.
TEST_F(ReceiveCommand, ARequestReplacedWhileAskedAboutIsShownAnewBeforeAnyAnswerTakesIt)
{
    lab().joinSelf(3);
    LabHost &alpha = receiver();
    Exchange first(transferRequest("s1", Json::array({fileJson("f1", "holiday.jpg", 1000)})));
    ASSERT_TRUE(waitUntil([&alpha] { return eventsNamed(alpha, "request").size() == 1; }, 8000));

    Json many = Json::array();
    for (int i = 0; i < 38; ++i)
        many.push_back(fileJson("g" + std::to_string(i), "scan" + std::to_string(i) + ".pdf", 1000));
    Json startup = fileJson("g38", "invoice.pdf.exe", 1000);
    startup["rel"] = "Startup/invoice.pdf.exe";
    many.push_back(startup);
    Exchange second(transferRequest("s1", many));
    ASSERT_TRUE(first.waitForAnswer());
    EXPECT_FALSE(first.isAccepted()) << "the request it replaced is told no";

    // Shown anew: the terminal lists what an answer would now accept.
    EXPECT_TRUE(waitUntil([&alpha] { return eventsNamed(alpha, "request").size() == 2; }, 8000));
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

} // namespace
