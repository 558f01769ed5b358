#pragma once

#include "core/http/request_parser.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace quorvel::web {

class ShareServer;

// One connection of a share: reads one request head, answers it (a page, a file or a piece of
// one, streamed from the disk as the socket takes it) and closes. Deletes itself once closed.
class ShareConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 pieceSize = 256 * 1024;
    // Bytes kept waiting in the socket: enough to keep a LAN busy, little memory per download.
    static constexpr qint64 queuedBytes = 1024 * 1024;

    ShareConnection(QTcpSocket *socket, ShareServer &server);

private:
    void onReadyRead();
    void answer();
    void writeHead(int status, const QByteArray &contentType, qint64 length, const QByteArray &extraHeaderLines = {});
    void writeSmall(int status, const QByteArray &contentType, const QByteArray &body);
    void answerFile(int index);
    void pump();
    void finish();

    QTcpSocket *m_socket;
    ShareServer &m_server;
    QString m_peer;
    http::RequestParser m_parser;
    QByteArray m_input;
    QTimer m_headTimer;
    bool m_answered = false;
    bool m_headOnly = false;
    // The file being sent.
    std::unique_ptr<QFile> m_file;
    int m_fileIndex = -1;
    qint64 m_left = 0;
    qint64 m_sent = 0;
    bool m_ranged = false;
    bool m_reported = false;
};

} // namespace quorvel::web
