// The page browsers send from, as the receive server answers it, and how a browser's transfer
// request is taken.
#include "receive_server_fixture.h"

#include "core/web/browser_sender.h"
#include "core/web/send_page.h"

#include <QFile>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace quorvel::test {
namespace {

// Writes the request out by hand: no body follows, so the blank line after Host ends it, and the
// target goes in exactly as given.
QByteArray get(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

class SendPageTest : public ReceiveServerTest
{
protected:
    RawResponse fetch(const QByteArray &target) { return one(sendRaw(port, get(target))); }

    // Asks for a transfer with the headers a browser's script would send. The origin and agent
    // vary by test; the session, file and claimed sender stay the same.
    RawResponse askFromBrowser(const QByteArray &origin, const QByteArray &userAgent)
    {
        // The body claims a sender id and name of its own;
        // ABrowserIsNamedByItsAgentWhateverItsPageClaims checks that neither reaches the taken
        // request.
        const QByteArray body = protocol::transferRequestBody(u"b1"_s, u"0123456789abcdef"_s, u"Ноутбук Анны"_s,
                                                              {meta(u"f1"_s, u"фото.jpg"_s, 3)});
        const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
        // The length is that of the encoded bytes, not of characters, so the Cyrillic names do not
        // cut the body short.
        QByteArray request = "POST /api/transfer-request HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: "
                             + QByteArray::number(body.size()) + "\r\nContent-Type: application/json\r\n";
        // An empty origin leaves the header out altogether, which is a different case from sending
        // the word null.
        if (!origin.isEmpty())
            request += "Origin: " + origin + "\r\n";
        // Sent even without an Origin, so such a request still bears a browser's mark and is
        // expected to be refused, not taken for one of our own senders.
        request += "Sec-Fetch-Mode: cors\r\nUser-Agent: " + userAgent + "\r\n\r\n" + body;
        return one(sendRaw(port, request));
    }

    // An origin is scheme, host and port together, so this has to agree with the Host header that
    // askFromBrowser sends.
    QByteArray ownOrigin() const { return "http://127.0.0.1:" + QByteArray::number(port); }
};

TEST_F(SendPageTest, ThePageAndItsFilesComeWithStrictHeadersAndLoadNothingFromElsewhere)
{
    const struct
    {
        QByteArray path;
        QByteArray type;
    } cases[] = {
        {"/", "text/html; charset=utf-8"},
        {"/web/send.js", "text/javascript; charset=utf-8"},
        {"/web/page.css", "text/css; charset=utf-8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const RawResponse answer = fetch(c.path);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("content-type"), c.type);
        // The semicolon is part of the check: it closes the list right after 'self', so a further
        // source added there fails the test.
        EXPECT_TRUE(answer.header("content-security-policy").startsWith("default-src 'self';"));
        // This directive does not fall back to default-src, so the policy has to state it.
        EXPECT_TRUE(answer.header("content-security-policy").contains("frame-ancestors 'none'"));
        EXPECT_EQ(answer.header("x-frame-options"), "DENY");
        EXPECT_EQ(answer.header("x-content-type-options"), "nosniff");
        EXPECT_FALSE(answer.body.isEmpty());
        // No address of any other place: the page must work on a network without the internet.
        EXPECT_FALSE(QString::fromUtf8(answer.body).contains(QRegularExpression(u"(https?:)?//[a-z0-9]"_s)))
            << answer.body.left(200).toStdString();
    }
    // Script only from its own file: the policy would stop an inline one.
    EXPECT_FALSE(fetch("/").body.contains("<script>"));
    EXPECT_FALSE(fetch("/web/send.js").body.contains("innerHTML"));
}

TEST_F(SendPageTest, TurnedOffThePageIsUnknownAndBrowsersAreRefused)
{
    server->setBrowserPage(false);
    // The list comes from the page's own code, so a file added to it is covered here too.
    for (const QByteArray &path : web::sendPagePaths())
        EXPECT_EQ(fetch(path).status, 404) << path.toStdString();
    // The same body as for an unknown path, so the answer does not tell that a page exists and is
    // turned off.
    EXPECT_EQ(fetch("/").body, fetch("/nothing-here").body);
    // The origin is the server's own, so the refusal comes from the switch and not from the origin
    // check.
    EXPECT_EQ(askFromBrowser(ownOrigin(), "Mozilla/5.0 (iPhone)").status, 403);
    EXPECT_TRUE(requests.isEmpty());
    // Our own senders are not browsers, and still come through.
    EXPECT_EQ(askTransfer({meta(u"f1"_s, u"a.txt"_s, 1)}).status, 200);
}

TEST_F(SendPageTest, ABrowserIsNamedByItsAgentWhateverItsPageClaims)
{
    const RawResponse answer = askFromBrowser(ownOrigin(), "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X)");
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].peerName, u"Браузер · iPhone"_s);
    EXPECT_EQ(requests[0].peerId, u"browser"_s);
    EXPECT_EQ(requests[0].files[0].name, u"фото.jpg"_s);
}

TEST_F(SendPageTest, AnotherSitesPageCannotAsk)
{
    // The last three are near misses: the value browsers send for an opaque origin, the right host
    // with the port one higher, and no Origin header at all.
    const QList<QByteArray> origins = {"http://evil.example", "null", "http://127.0.0.1:" + QByteArray::number(port + 1),
                                       QByteArray()};
    for (const QByteArray &origin : origins) {
        SCOPED_TRACE(origin.toStdString());
        EXPECT_EQ(askFromBrowser(origin, "Mozilla/5.0 (Windows NT 10.0)").status, 403);
    }
    EXPECT_TRUE(requests.isEmpty());
}

// Many agents name several systems, and the narrower one has to win: iPhone and iPad also say "Mac
// OS X", and Android also says "Linux". An agent that names no known device gives the plain name,
// with none of its text copied in.
TEST(BrowserSenderName, SaysWhatDeviceTheAgentNames)
{
    const struct
    {
        QByteArray agent;
        QString name;
    } cases[] = {
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 Version/17.4 Mobile Safari/604.1",
         u"Браузер · iPhone"_s},
        {"Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)", u"Браузер · iPad"_s},
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/124.0 Mobile Safari/537.36",
         u"Браузер · Android"_s},
        {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36", u"Браузер · Chromebook"_s},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/124.0", u"Браузер · Windows"_s},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 Safari/605.1.15", u"Браузер · Mac"_s},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0", u"Браузер · Linux"_s},
        {"", u"Браузер"_s},
        {"<b>Quorvel Send</b>", u"Браузер"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(web::browserSenderName(c.agent), c.name) << c.agent.toStdString();
}

TEST(LocalNetwork, TakesThisHostAndRefusesAddressesOfNoNetworkOfIts)
{
    EXPECT_TRUE(web::isOnLocalNetwork(QHostAddress::LocalHost));
    // The IPv4 loopback address in its IPv6-mapped form, as a socket listening for both families
    // reports an IPv4 peer.
    EXPECT_TRUE(web::isOnLocalNetwork(QHostAddress(u"::ffff:127.0.0.1"_s)));
    // Documentation ranges, which no interface of a test machine is on.
    EXPECT_FALSE(web::isOnLocalNetwork(QHostAddress(u"203.0.113.7"_s)));
    EXPECT_FALSE(web::isOnLocalNetwork(QHostAddress(u"2001:db8::1"_s)));
}

} // namespace
} // namespace quorvel::test
