/*
 * Runs the listening side of one share: it finds a port, wraps each accepted socket in a
 * ShareConnection and cuts them all in end(). The token is made once in the constructor and
 * cleared by end(), so linkPath() gives a usable link only before that.
 */
#include "core/web/share_server.h"

#include "core/logging/app_log.h"
#include "core/web/share_connection.h"

#include <QRandomGenerator>

#include <array>

using namespace Qt::StringLiterals;

namespace quorvel::web {

namespace {

const Log logger(u"share"_s);

QByteArray newToken()
{
    // Sixteen bytes are drawn as four 32-bit words, and unpadded base64 turns them into 22
    // characters that fit a URL path.
    std::array<quint32, ShareServer::tokenBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray raw(reinterpret_cast<const char *>(words.data()), ShareServer::tokenBytes);
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

ShareServer::ShareServer(QList<SharedFile> files, QObject *parent)
    : QObject(parent)
    , m_files(std::move(files))
    , m_token(newToken())
{
    m_server.setMaxPendingConnections(maxConnections);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, &ShareServer::onNewConnection);
}

ShareServer::~ShareServer()
{
    end();
}

bool ShareServer::listen(quint16 firstPort)
{
    // The sum is an int, so it does not wrap: from 65530 six ports are tried, then the system
    // chooses.
    for (int i = 0; i < portAttempts && firstPort + i <= 65535; ++i) {
        if (m_server.listen(QHostAddress::AnyIPv4, static_cast<quint16>(firstPort + i)))
            return true;
    }
    return m_server.listen(QHostAddress::AnyIPv4, 0);
}

QString ShareServer::linkPath() const
{
    return u"/s/"_s + QString::fromLatin1(m_token) + u'/';
}

void ShareServer::end()
{
    // A repeated call, such as the destructor's after an explicit end(), stops here.
    if (!m_server.isListening() && m_connections.isEmpty())
        return;
    logger.info(u"Раздача по ссылке закончена"_s);
    m_server.close();
    m_token.clear(); // nothing matches an empty token: see ShareConnection::answer
    // The member list is emptied first, so nothing a connection's destructor does to it can
    // disturb this loop.
    for (const QPointer<QObject> &connection : std::exchange(m_connections, {})) {
        if (connection)
            delete connection.data();
    }
}

void ShareServer::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Deleted connections leave null pointers behind, which would otherwise count towards the
        // 64 places.
        m_connections.removeAll(nullptr);
        if (m_connections.size() >= maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_connections.append(new ShareConnection(socket, *this));
    }
}

} // namespace quorvel::web
