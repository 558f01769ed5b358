/*
 * Makes a self-signed certificate with the openssl command, listens with it on a free loopback
 * port and gives each connection that comes through to an HttpConnection running the handler. The
 * constructor does all this and blocks while openssl runs. If no certificate came of it,
 * m_certificate stays null, which is what unavailableReason() looks at; ask it before connecting.
 */
#include "support/tls_server.h"

#include <QFile>
#include <QProcess>
#include <QSslKey>

namespace quorvel::test {

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TlsTestServer::TlsTestServer(http::HttpHandler handler) : m_handler(std::move(handler))
{
    const QString certificatePath = m_dir.filePath(QStringLiteral("cert.pem"));
    const QString keyPath = m_dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    openssl.setStandardOutputFile(QProcess::nullDevice());
    openssl.setStandardErrorFile(QProcess::nullDevice());
    openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), keyPath,
                       QStringLiteral("-out"), certificatePath});
    openssl.waitForFinished(30000);
    // With openssl missing there is no file, readFile() gives empty bytes and the certificate is
    // null; the constructor itself reports nothing.
    m_certificate = QSslCertificate(readFile(certificatePath));

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(m_certificate);
    tls.setPrivateKey(QSslKey(readFile(keyPath), QSsl::Rsa));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(tls);
    QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, &m_server, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // The server is the parent of the sockets it returns and would delete them with
            // itself; this ends that tie.
            socket->setParent(nullptr);
            new http::HttpConnection(socket, m_handler, {});
        }
    });
    m_server.listen(QHostAddress::LocalHost, 0);
}

std::optional<QString> TlsTestServer::unavailableReason() const
{
    if (m_certificate.isNull())
        return QStringLiteral("no certificate for the test's HTTPS server: openssl did not make one");
    return std::nullopt;
}

QSslConfiguration TlsTestServer::clientConfiguration() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the system's authorities, so a client with this configuration accepts this server's
    // certificate and no public one.
    tls.setCaCertificates({m_certificate});
    return tls;
}

} // namespace quorvel::test
