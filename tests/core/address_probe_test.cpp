/*
 * Checks how typed text becomes a host and port, and what probing that target reports. The probe
 * tests run against small servers on this machine: a success yields a device and a list of passed
 * steps, while a failure yields its kind, the step it stopped at and a sentence for the user. Each
 * probe is a coroutine that probeAt() runs to its end, so the tests read as plain sequential code.
 */
#include "core/discovery/address_probe.h"

#include "support/qt_printers.h"
#include "support/reply_server.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quorvel;
using quorvel::test::ReplyServer;
using namespace quorvel::addressprobe;

namespace {

TEST(AddressTarget, ReadsAnAddressOrANameWithAnOptionalPort)
{
    struct Case
    {
        QString text;
        std::optional<Target> target;
    };
    const Case cases[] = {
        {u"10.0.0.5"_s, Target{u"10.0.0.5"_s, 53317}},
        {u" 10.0.0.5:53318 "_s, Target{u"10.0.0.5"_s, 53318}},
        {u"Kitchen-PC.local"_s, Target{u"kitchen-pc.local"_s, 53317}},
        {u"kitchen:8080"_s, Target{u"kitchen"_s, 8080}},
        {u"[fe80::1]:53317"_s, Target{u"fe80::1"_s, 53317}},
        {u"fe80::1"_s, Target{u"fe80::1"_s, 53317}},
        {u"10.0.0.5:0"_s, std::nullopt},
        {u"10.0.0.5:65536"_s, std::nullopt},
        {u"10.0.0.5:port"_s, std::nullopt},
        {u"10.0.0.300"_s, std::nullopt},
        {u"a b"_s, std::nullopt},
        {u"-bad.example"_s, std::nullopt},
        {u""_s, std::nullopt},
        {u":53317"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(parseTarget(c.text), c.target);
    }
    // Written back, the default port is left out and any other is kept, with brackets around an
    // IPv6 address so that the port can be told apart.
    EXPECT_EQ(Target({u"10.0.0.5"_s, 53317}).toString(), u"10.0.0.5"_s);
    EXPECT_EQ(Target({u"fe80::1"_s, 53318}).toString(), u"[fe80::1]:53318"_s);
}

ProbeResult probeAt(const QString &host, quint16 port)
{
    Limits limits;
    // Keeps the case of the silent server short: the probe gives up on the answer after 300 ms.
    limits.info.read = 300ms;
    QCoro::Task<ProbeResult> probing = probe(Target{host, port}, u"self"_s, limits);
    return QCoro::waitFor(probing);
}

// The system picks a free port for the server, which stops listening when it goes out of scope on
// return, so a connection to that port is then refused.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

TEST(AddressProbe, AnAnswerListsThePeerAtTheGivenPort)
{
    ReplyServer server("HTTP/1.1 200 OK\r\n\r\n{\"id\":\"b1\",\"name\":\"Kitchen\",\"version\":\"1\",\"os\":\"linux\"}", true);
    for (const QString &host : {u"127.0.0.1"_s, u"localhost"_s}) {
        SCOPED_TRACE(host.toStdString());
        const ProbeResult result = probeAt(host, server.serverPort());
        ASSERT_TRUE(result.device.has_value()) << failureText(result).toStdString();
        EXPECT_EQ(result.device->id, u"b1"_s);
        EXPECT_EQ(result.device->name, u"Kitchen"_s);
        // The device carries the numeric address even when the probe was given a name.
        EXPECT_EQ(result.device->address, u"127.0.0.1"_s);
        EXPECT_EQ(result.device->port, server.serverPort());
        EXPECT_EQ(result.failure, std::nullopt);
        EXPECT_EQ(result.steps.size(), host == u"localhost"_s ? 3 : 2);
        EXPECT_TRUE(std::all_of(result.steps.cbegin(), result.steps.cend(), [](const StepOutcome &s) { return s.ok; }));
    }
}

TEST(AddressProbe, EachFailureNamesItsStep)
{
    ReplyServer web("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>router login</html>", true);
    // Well-formed JSON is not enough: without a peer's fields it counts as a foreign service, like
    // the web page.
    ReplyServer otherJson("HTTP/1.1 200 OK\r\n\r\n{\"status\":\"ok\"}", true);
    ReplyServer silent("", false);
    struct Case
    {
        const char *what;
        quint16 port;
        Failure failure;
        Step step;
        QString text;
    };
    // Kept in a variable because the port appears both in the probe and in the expected text, and
    // each call may give another one.
    const quint16 closed = closedPort();
    const Case cases[] = {
        {"nothing listens", closed, Failure::refused, Step::connect,
         u"127.0.0.1:"_s + QString::number(closed)
             + u" отказал в соединении: на порту "_s + QString::number(closed)
             + u" никто не слушает. Запущена ли там программа?"_s},
        {"a web page", web.serverPort(), Failure::notOurs, Step::answer,
         u"По адресу 127.0.0.1:"_s + QString::number(web.serverPort()) + u" отвечает не Quorvel Send."_s},
        {"other JSON", otherJson.serverPort(), Failure::notOurs, Step::answer,
         u"По адресу 127.0.0.1:"_s + QString::number(otherJson.serverPort()) + u" отвечает не Quorvel Send."_s},
        {"accepts and never answers", silent.serverPort(), Failure::timedOut, Step::answer,
         u"127.0.0.1:"_s + QString::number(silent.serverPort()) + u" принял соединение, но не ответил вовремя."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ProbeResult result = probeAt(u"127.0.0.1"_s, c.port);
        EXPECT_EQ(result.device, std::nullopt);
        EXPECT_EQ(result.failure, c.failure);
        ASSERT_FALSE(result.steps.isEmpty());
        // Probing stops at the first step that fails, so the failed one is last in the list.
        EXPECT_EQ(result.steps.last().step, c.step);
        EXPECT_FALSE(result.steps.last().ok);
        EXPECT_EQ(failureText(result), c.text);
    }
}

} // namespace
