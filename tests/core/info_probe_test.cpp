/*
 * Exercises network discovery in three steps: choosing the addresses to ask, fetching a raw HTTP
 * answer over TCP and parsing that answer. The first and last are plain functions checked on
 * literals; the fetch talks to a ReplyServer on loopback through the blocking helper fetch. What
 * fetchInfo returns, headers included, has the form that parseInfoReply takes, although each step
 * is tested alone here.
 */
#include "core/discovery/info_probe.h"

#include "support/qt_printers.h"
#include "support/reply_server.h"

#include <QTcpServer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvel;
using quorvel::test::ReplyServer;
using namespace quorvel::infoprobe;

namespace {

TEST(SweepTargets, CoverTheSlash24AroundEachAddressWithoutItself)
{
    const QStringList targets = sweepTargets({QHostAddress(u"192.168.1.23"_s)});
    // A /24 holds 256 addresses; without .0, .255 and the machine's own .23, 253 are left.
    ASSERT_EQ(targets.size(), 253);
    EXPECT_EQ(targets.first(), u"192.168.1.1"_s);
    EXPECT_EQ(targets.last(), u"192.168.1.254"_s);
    EXPECT_FALSE(targets.contains(u"192.168.1.23"_s));
    EXPECT_FALSE(targets.contains(u"192.168.1.0"_s));
    EXPECT_FALSE(targets.contains(u"192.168.1.255"_s));

    // Two addresses of one /24 give it twice; an IPv6 address gives nothing.
    EXPECT_EQ(sweepTargets({QHostAddress(u"10.0.0.1"_s), QHostAddress(u"10.0.0.2"_s), QHostAddress(u"fe80::1"_s)}).size(),
              506);
}

TEST(InfoReply, ReadsTheJsonAfterTheHeadersAndChecksVersionAndIdentity)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    struct Case
    {
        const char *what;
        QByteArray received;
        bool valid;
        // Empty in a valid row means that the device answered but has no name to show; in an
        // invalid row it is not compared.
        std::optional<QString> name;
        QString os;
    };
    // Parsing begins at the first brace, so the trailing bracket in the array row spoils otherwise
    // good JSON. The last row has a good body too, which shows that the UTF-8 check covers the
    // headers.
    const Case cases[] = {
        {"a full answer", head + R"({"id":"b1","name":"  Kitchen  ","version":"1","app":"Quorvel Send","os":"windows"})",
         true, u"Kitchen"_s, u"windows"_s},
        {"no name, null os", head + R"({"id":"b1","version":"1","os":null})", true, u"Неизвестное устройство"_s, u"unknown"_s},
        {"a numeric name is remembered, not listed", head + R"({"id":"b1","version":"1","name":42})", true, std::nullopt, {}},
        {"version 2", head + R"({"id":"b1","version":"2"})", false, std::nullopt, {}},
        {"numeric version", head + R"({"id":"b1","version":1})", false, std::nullopt, {}},
        {"no id", head + R"({"version":"1","name":"x"})", false, std::nullopt, {}},
        {"empty id", head + R"({"id":"","version":"1"})", false, std::nullopt, {}},
        {"own id", head + R"({"id":"self","version":"1"})", false, std::nullopt, {}},
        {"no brace", head + "not json", false, std::nullopt, {}},
        {"an array after the brace", head + R"({"id":"b1","version":"1"}])", false, std::nullopt, {}},
        {"invalid UTF-8 in a header", "HTTP/1.1 200 OK\r\nX: \xff\r\n\r\n" R"({"id":"b1","version":"1"})", false,
         std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<InfoReply> reply = parseInfoReply(c.received, u"self"_s);
        ASSERT_EQ(reply.has_value(), c.valid);
        if (!reply)
            continue;
        EXPECT_EQ(reply->id, u"b1"_s);
        EXPECT_EQ(reply->name, c.name);
        if (c.name) {
            EXPECT_EQ(reply->os, c.os);
        }
    }
}

// waitFor runs a nested event loop until the task ends, so sockets on this thread keep working
// while the test blocks.
std::optional<QByteArray> fetch(quint16 port, Limits limits = {})
{
    QCoro::Task<std::optional<QByteArray>> fetching = fetchInfo(QHostAddress::LocalHost, port, limits);
    return QCoro::waitFor(fetching);
}

TEST(FetchInfo, SendsAPlainGetAndReadsUntilThePeerCloses)
{
    ReplyServer server("HTTP/1.1 200 OK\r\n\r\n{\"id\":\"b1\"}", true);
    // The answer comes back raw, with its status line still in front.
    EXPECT_EQ(fetch(server.serverPort()), QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"id\":\"b1\"}"));
    // The end of the answer is the peer's close, which is why the request asks for Connection:
    // close.
    EXPECT_EQ(server.request(), "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

TEST(FetchInfo, GivesUpOnAnswersTooLargeTooSlowOrMissing)
{
    Limits limits;
    // Shortened so that the peer that stays open costs a fraction of a second.
    limits.read = 300ms;

    // The limit is inclusive: one byte over maxBytes gives nothing, exactly maxBytes is returned
    // whole.
    ReplyServer huge(QByteArray(limits.maxBytes + 1, 'x'), true);
    EXPECT_EQ(fetch(huge.serverPort(), limits), std::nullopt);
    ReplyServer exact(QByteArray(limits.maxBytes, 'x'), true);
    EXPECT_EQ(fetch(exact.serverPort(), limits).value_or(QByteArray()).size(), limits.maxBytes);

    // Bytes already received are dropped when the time runs out, not returned as a partial answer.
    ReplyServer neverCloses("HTTP/1.1 200 OK\r\n\r\n{", false);
    EXPECT_EQ(fetch(neverCloses.serverPort(), limits), std::nullopt);

    // Listening once yields a free port number; the inner scope then closes the listener, so that
    // connecting to it is refused.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        closedPort = probe.serverPort();
    }
    EXPECT_EQ(fetch(closedPort, limits), std::nullopt);
}

} // namespace
