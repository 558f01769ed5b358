// One port serving TLS and plain HTTP side by side: the first byte of a connection decides,
// each side may present its certificate, a server whose certificate is not the one meant is
// refused, and a handshake that stalls or floods holds its place no longer than a head would.
#include "core/http/client_connection.h"
#include "core/http/http_server.h"

#include "support/qt_printers.h"
#include "support/wait.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;
using namespace quorvel::http;

namespace {

// A key pair and a self-signed certificate made by openssl for the test.
struct Identity
{
    QSslCertificate certificate;
    QSslKey key;

    // Hashes the public key alone, not the whole certificate, so a new certificate around the same
    // key would keep its fingerprint. The request handler and the callback in tlsExpecting compute
    // the same hash over the same DER bytes; a change to one must be made in all three.
    QByteArray fingerprint() const
    {
        return QCryptographicHash::hash(certificate.publicKey().toDer(), QCryptographicHash::Sha256).toHex();
    }
    QSslConfiguration configuration() const
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate);
        tls.setPrivateKey(key);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        // QueryPeer asks the other side for its certificate without failing the handshake when it
        // does not validate. These certificates are self-signed, so VerifyPeer would reject them
        // before the fingerprint could be compared.
        tls.setPeerVerifyMode(QSslSocket::QueryPeer);
        return tls;
    }
};

// The name serves as both file stem and common name, so identities sharing a directory need
// different names or the second overwrites the first.
std::optional<Identity> makeIdentity(const QTemporaryDir &dir, const QString &name)
{
    const QString certificatePath = dir.filePath(name + u".pem"_s);
    const QString keyPath = dir.filePath(name + u".key"_s);
    QProcess openssl;
    openssl.setStandardOutputFile(QProcess::nullDevice());
    openssl.setStandardErrorFile(QProcess::nullDevice());
    openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:P-256"_s,
                                 u"-nodes"_s, u"-days"_s, u"1"_s, u"-subj"_s, u"/CN="_s + name, u"-keyout"_s, keyPath,
                                 u"-out"_s, certificatePath});
    // waitForFinished is also false when the program could not be started, so a machine without
    // openssl ends here too.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return std::nullopt;
    QFile certificate(certificatePath);
    QFile key(keyPath);
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        return std::nullopt;
    // QSsl::Ec has to match the "ec" key asked for above, and -nodes leaves the key file
    // unencrypted, so no passphrase is passed.
    return Identity{QSslCertificate(certificate.readAll()), QSslKey(key.readAll(), QSsl::Ec)};
}

// What the handler saw of the latest request; requests alone adds up across calls.
struct Seen
{
    bool encrypted = false;
    QByteArray clientFingerprint;
    qsizetype bodyBytes = 0;
    int requests = 0;
};

class TlsPort : public testing::Test
{
protected:
    void SetUp() override
    {
        server_ = makeIdentity(m_dir, u"server"_s);
        client_ = makeIdentity(m_dir, u"client"_s);
        // The skip returns from SetUp, so no server is started and the test body does not run.
        // That is why the rest of the fixture dereferences both identities unchecked.
        if (!server_ || !client_)
            GTEST_SKIP() << "openssl made no certificate for the test";
        startServer({});
    }

    // May be called again within a test: the new server replaces the one in m_server. Port 0 lets
    // the system choose a free port, so read m_server->port() only after this call.
    void startServer(HttpLimits limits)
    {
        m_server = std::make_unique<HttpServer>(
            [this](HttpExchange &exchange) -> QCoro::Task<HttpResponse> {
                // The pointer is copied into the coroutine's own frame, so the code after the
                // co_await does not reach through the lambda's captures.
                Seen *seen = &m_seen;
                ++seen->requests;
                seen->encrypted = exchange.isEncrypted();
                const QSslCertificate presented = exchange.peerCertificate();
                seen->clientFingerprint =
                    presented.isNull() ? QByteArray()
                                       : QCryptographicHash::hash(presented.publicKey().toDer(), QCryptographicHash::Sha256).toHex();
                QCoro::Task<QByteArray> reading = exchange.readAll(64 * 1024 * 1024, std::chrono::seconds(30));
                const QByteArray body = co_await reading;
                seen->bodyBytes = body.size();
                // Answering with the digest lets the client detect any lost or altered byte
                // without the body being sent back.
                co_return HttpResponse::text(200, QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
            },
            limits);
        m_server->serveTls(server_->configuration());
        ASSERT_TRUE(m_server->listen(QHostAddress::LocalHost, 0));
    }

    // The callback keeps its own copy of the fingerprint, since it is used after this call has
    // returned. The result is optional so that postOver can take std::nullopt for plain HTTP.
    std::optional<ClientTls> tlsExpecting(const QByteArray &serverFingerprint) const
    {
        return ClientTls{client_->configuration(), [serverFingerprint](const QSslCertificate &presented) {
                             return QCryptographicHash::hash(presented.publicKey().toDer(), QCryptographicHash::Sha256).toHex()
                                    == serverFingerprint;
                         }};
    }

    // Posts body and gives the answer's status and body, or the failure's type.
    static QCoro::Task<QString> post(ClientConnection *connection, QByteArray body)
    {
        // Failures become text, so a test compares one string whatever happened. Handlers are
        // tried in order, so the refused peer is caught ahead of the general case.
        try {
            QCoro::Task<> opening = connection->open(std::chrono::seconds(5));
            co_await opening;
            QCoro::Task<bool> sending = connection->send(
                "POST /x HTTP/1.1\r\nhost: 127.0.0.1\r\ncontent-length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body,
                std::chrono::seconds(10));
            co_await sending;
            QCoro::Task<ClientResponse> receiving = connection->receive(std::chrono::seconds(10));
            const ClientResponse response = co_await receiving;
            co_return QString::number(response.status) + u' ' + QString::fromLatin1(response.body);
        } catch (const PeerNotVerified &) {
            co_return u"peer not verified"_s;
        } catch (const std::exception &error) {
            co_return u"failed: "_s + QString::fromUtf8(error.what());
        }
    }

    QString postOver(std::optional<ClientTls> tls, const QByteArray &body)
    {
        // post holds only a raw pointer to this local connection; waitFor blocks until the
        // coroutine has finished, so the pointer stays valid throughout.
        ClientConnection connection(u"127.0.0.1"_s, m_server->port(), std::move(tls));
        return QCoro::waitFor(post(&connection, body));
    }

    static QString digestOf(const QByteArray &body)
    {
        return u"200 "_s + QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    }

    std::optional<Identity> server_;
    std::optional<Identity> client_;
    // Declared before m_server and therefore destroyed after it, as the handler writes here.
    Seen m_seen;
    std::unique_ptr<HttpServer> m_server;

private:
    QTemporaryDir m_dir;
};

TEST_F(TlsPort, PlainAndTlsRequestsAreBothServedOnOnePortAndTlsKnowsTheClientsKey)
{
    const QByteArray small = "hello";
    EXPECT_EQ(postOver(std::nullopt, small), digestOf(small));
    EXPECT_FALSE(m_seen.encrypted);
    EXPECT_TRUE(m_seen.clientFingerprint.isEmpty());

    QByteArray large(5 * 1024 * 1024 + 7, Qt::Uninitialized);
    // The pattern repeats every 251 bytes (0, 131, 11, ...), which does not divide a power-of-two
    // block size, so swapped or shifted blocks would change the digest.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 131 % 251);
    EXPECT_EQ(postOver(tlsExpecting(server_->fingerprint()), large), digestOf(large));
    EXPECT_TRUE(m_seen.encrypted);
    EXPECT_EQ(m_seen.clientFingerprint, client_->fingerprint());
    EXPECT_EQ(m_seen.bodyBytes, large.size());
}

TEST_F(TlsPort, AServerPresentingAnotherKeyIsRefusedBeforeTheRequestLeaves)
{
    // The client's own fingerprint stands in for a wrong one: the server presents its own key, so
    // the callback returns false.
    EXPECT_EQ(postOver(tlsExpecting(client_->fingerprint()), "secret"), u"peer not verified"_s);
    // Leaves time for a request that did slip out to reach the handler; otherwise a count of zero
    // could just mean "not yet".
    test::spin(50);
    EXPECT_EQ(m_seen.requests, 0);
}

// Connections that open a handshake and stall, or flood it with junk, or never send a byte:
// each is closed by the head's limit or by the handshake's failure, and while they are open
// they hold places like any idle connection, so that a newcomer still gets served.
TEST_F(TlsPort, StalledAndFloodedHandshakesAreBoundedLikeHeads)
{
    // Three places and three idle sockets from the loopback address make the post below the fourth
    // connection.
    startServer({.headTimeout = std::chrono::milliseconds(500), .maxConnectionsPerAddress = 3});
    QTcpSocket silent;
    QTcpSocket stalled;
    QTcpSocket flooding;
    for (QTcpSocket *socket : {&silent, &stalled, &flooding}) {
        socket->connectToHost(QHostAddress::LocalHost, m_server->port());
        ASSERT_TRUE(socket->waitForConnected(5000));
    }
    // The start of a TLS handshake record, cut off inside its five-byte header, so the server is
    // left waiting for more.
    stalled.write("\x16\x03\x01");
    // The first byte passes for TLS, but the repeated bytes after it give no valid record version.
    flooding.write(QByteArray(1024 * 1024, '\x16'));

    const QByteArray body = "still served";
    EXPECT_EQ(postOver(tlsExpecting(server_->fingerprint()), body), digestOf(body)) << "a newcomer gets a place";
    for (QTcpSocket *socket : {&silent, &stalled, &flooding})
        EXPECT_TRUE(test::waitUntil([socket] { return socket->state() == QAbstractSocket::UnconnectedState; }, 10000));
}

} // namespace
