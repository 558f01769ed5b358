#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

namespace quorvel::web {

struct SharedFile
{
    QString path;  // on this disk; never shown
    QString shown; // "report.pdf", or "Photos/2024/a.jpg" for a file of a shared folder
    qint64 size = 0;
};

// Serves the chosen files for download to browsers on this host's networks, at a link with a
// token nobody can guess: a page listing them, and each file, Range requests included. Any
// other path, a wrong token, and everything once the share has ended, gets a bare 404: the
// token is the only key, and a request never names a path on this disk.
class ShareServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int tokenBytes = 16;
    static constexpr int portAttempts = 20;
    // Connections at once; a neighbour opening more waits for the system's backlog.
    static constexpr int maxConnections = 64;

    explicit ShareServer(QList<SharedFile> files, QObject *parent = nullptr);
    ~ShareServer() override;

    // Listens on all IPv4 addresses on the first free port from firstPort on, or on any port
    // the system gives when all of those are taken; false when even that fails.
    bool listen(quint16 firstPort);
    quint16 port() const { return m_server.serverPort(); }
    // "/s/<token>/": what follows a host and port in the link.
    QString linkPath() const;
    const QList<SharedFile> &files() const { return m_files; }
    // Stops listening and cuts every download; the link is dead from now on.
    void end();

signals:
    // A download ended: the bytes of the file sent, and whether every byte asked for left.
    void downloadEnded(int fileIndex, qint64 bytesSent, bool whole, bool ranged, const QString &peer);

private:
    friend class ShareConnection;
    void onNewConnection();

    QList<SharedFile> m_files;
    QByteArray m_token;
    QTcpServer m_server;
    QList<QPointer<QObject>> m_connections;
};

} // namespace quorvel::web
