/*
 * Serves one HTTP request on one socket. Incoming data feeds the parser until the head is
 * complete; the request is then answered once, and later input is dropped. Small answers are
 * written whole, while a file goes out in pieces through pump(), which runs again whenever the
 * socket has written something. finish() reports a download's outcome to the server once and
 * deletes the connection when the socket is closed. The server is held by reference and must
 * outlive the connection.
 */
#include "core/web/share_connection.h"

#include "core/http/http_message.h"
#include "core/web/byte_range.h"
#include "core/web/page_headers.h"
#include "core/web/send_page.h"
#include "core/web/share_page.h"
#include "core/web/share_server.h"

#include <QFileInfo>

#include <chrono>

namespace quorvel::web {

namespace {

QByteArray reason(int status)
{
    switch (status) {
    case 206:
        return "Partial Content";
    case 416:
        return "Range Not Satisfiable";
    default:
        return http::reasonPhrase(status);
    }
}

// Equal in time whatever the first difference: the token is a secret.
bool sameSecret(QByteArrayView a, QByteArrayView b)
{
    // Two empty values count as different, so a secret that is not set matches nothing.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The file index of "f/<index>" or "f/<index>/<name>"; the name is there for the browser only.
int fileIndexOf(QByteArrayView rest, qsizetype count)
{
    if (!rest.startsWith("f/"))
        return -1;
    QByteArrayView digits = rest.sliced(2);
    if (const qsizetype slash = digits.indexOf('/'); slash >= 0)
        digits = digits.first(slash);
    // Nine digits fit an int, so the sum below cannot overflow. "f/12/photo.jpg" leaves "12" here.
    if (digits.isEmpty() || digits.size() > 9)
        return -1;
    int index = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        index = index * 10 + (c - '0');
    }
    return index < count ? index : -1;
}

} // namespace

ShareConnection::ShareConnection(QTcpSocket *socket, ShareServer &server)
    : m_socket(socket)
    , m_server(server)
    , m_peer(socket->peerAddress().toString())
{
    // The socket now belongs to the connection and is deleted with it.
    socket->setParent(this);
    m_headTimer.setSingleShot(true);
    connect(&m_headTimer, &QTimer::timeout, this, [this] { m_socket->abort(); });
    // The 30 seconds cover the whole head: arriving data does not restart the timer, so a slow
    // trickle gains no time.
    m_headTimer.start(std::chrono::seconds(30));
    connect(socket, &QTcpSocket::readyRead, this, &ShareConnection::onReadyRead);
    connect(socket, &QTcpSocket::bytesWritten, this, &ShareConnection::pump);
    connect(socket, &QTcpSocket::disconnected, this, &ShareConnection::finish);
    // An error and a disconnect can both be signalled for one socket; finish() allows for being
    // called twice.
    connect(socket, &QTcpSocket::errorOccurred, this, &ShareConnection::finish);
    // Bytes that arrived before the signals were connected would not be announced again, so they
    // are read here.
    onReadyRead();
}

void ShareConnection::onReadyRead()
{
    if (m_answered) {
        m_socket->readAll(); // nothing after the one request is read
        return;
    }
    m_input += m_socket->readAll();
    QByteArray body;
    const qsizetype used = m_parser.feed(m_input, body);
    // What the parser did not take stays in m_input and is offered again with the next data.
    m_input.remove(0, used);
    if (m_parser.state() == http::RequestParser::State::head) {
        if (m_input.size() > http::RequestParser::headerLimit)
            m_socket->abort();
        return;
    }
    m_headTimer.stop();
    // Set before answering, so any later input goes to the discarding branch above.
    m_answered = true;
    answer();
}

// The extra lines come without a closing line break. length is the size of the body as announced,
// also for a HEAD request that gets none.
void ShareConnection::writeHead(int status, const QByteArray &contentType, qint64 length, const QByteArray &extraHeaderLines)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\nContent-Type: " + contentType
                      + "\r\nContent-Length: " + QByteArray::number(length) + "\r\n" + pageSecurityHeaders() + "\r\n";
    if (!extraHeaderLines.isEmpty())
        head += extraHeaderLines + "\r\n";
    head += "Connection: close\r\n\r\n";
    m_socket->write(head);
}

void ShareConnection::writeSmall(int status, const QByteArray &contentType, const QByteArray &body)
{
    writeHead(status, contentType, body.size());
    if (!m_headOnly)
        m_socket->write(body);
    // The socket closes after its pending data has been written, so the answer is not cut off.
    m_socket->disconnectFromHost();
}

void ShareConnection::answer()
{
    const auto state = m_parser.state();
    // Both states mean that the head was read in full; in any other the request could not be
    // parsed.
    if (state != http::RequestParser::State::body && state != http::RequestParser::State::done)
        return writeSmall(400, "text/plain; charset=utf-8", "Bad Request");
    const http::HttpRequest &request = m_parser.request();
    m_headOnly = request.method == "HEAD";
    const QByteArray prefix = "/s/" + m_server.m_token + '/';
    const QByteArray &path = request.path;
    // The prefix is compared with its closing slash. A shorter path is cut to its own length and
    // then fails on size. A wrong token, another method and a share without a token all get the
    // same 404.
    const bool known = !m_server.m_token.isEmpty() && (request.method == "GET" || m_headOnly) && path.startsWith("/s/")
                       && sameSecret(QByteArrayView(path).first(std::min(path.size(), prefix.size())), prefix);
    if (!known)
        return writeSmall(404, "text/plain; charset=utf-8", "Not Found");
    // Checked after the token, so a distant peer sees 403 only if it has the right link.
    if (!isOnLocalNetwork(m_socket->peerAddress()))
        return writeSmall(403, "text/plain; charset=utf-8", "Forbidden");

    // The match above proves that the path is at least as long as the prefix, which sliced()
    // requires.
    const QByteArrayView rest = QByteArrayView(path).sliced(prefix.size());
    if (rest.isEmpty())
        return writeSmall(200, "text/html; charset=utf-8", sharePageHtml(m_server.m_files));
    if (rest == "page.css") {
        QFile style(QStringLiteral(":/web/page.css"));
        return writeSmall(200, "text/css; charset=utf-8", style.open(QIODevice::ReadOnly) ? style.readAll() : QByteArray());
    }
    const int index = fileIndexOf(rest, m_server.m_files.size());
    if (index < 0)
        return writeSmall(404, "text/plain; charset=utf-8", "Not Found");
    answerFile(index);
}

void ShareConnection::answerFile(int index)
{
    const SharedFile &shared = m_server.m_files[index];
    auto file = std::make_unique<QFile>(shared.path);
    // A file changed since it was chosen is not the one shared.
    if (!file->open(QIODevice::ReadOnly) || file->size() != shared.size)
        return writeSmall(404, "text/plain; charset=utf-8", "Not Found");

    const qint64 size = shared.size;
    QByteArray headers = "Accept-Ranges: bytes\r\nContent-Disposition: "
                         + attachmentDisposition(QFileInfo(shared.shown).fileName());
    const auto range = requestedRange(m_parser.request().header("range"), size);
    if (std::holds_alternative<Unsatisfiable>(range)) {
        // The answer has no body, but names the real size so that the client can ask again with a
        // valid range.
        writeHead(416, "text/plain; charset=utf-8", 0, headers + "\r\nContent-Range: bytes */" + QByteArray::number(size));
        m_socket->disconnectFromHost();
        return;
    }
    qint64 first = 0;
    qint64 length = size;
    int status = 200;
    // "bytes=100-199" of a 1000-byte file gives first 100, length 100 and "bytes 100-199/1000". A
    // range that spans the whole file is still answered with 206.
    if (const auto *part = std::get_if<ByteRange>(&range)) {
        first = part->first;
        length = part->length();
        status = 206;
        m_ranged = true;
        headers += "\r\nContent-Range: bytes " + QByteArray::number(part->first) + '-' + QByteArray::number(part->last)
                   + '/' + QByteArray::number(size);
    }
    // Done before the head is written, as the status cannot be changed afterwards.
    if (!file->seek(first))
        return writeSmall(404, "text/plain; charset=utf-8", "Not Found");
    writeHead(status, "application/octet-stream", length, headers);
    if (m_headOnly) {
        m_socket->disconnectFromHost();
        return;
    }
    m_file = std::move(file);
    // From here on the connection counts as a download: finish() reports nothing while the index
    // is -1, as for pages, refusals and HEAD requests.
    m_fileIndex = index;
    m_left = length;
    pump();
}

void ShareConnection::pump()
{
    // Small answers raise bytesWritten too, and have no file to go on with.
    if (!m_file)
        return;
    // The queue is checked before each piece, so it can pass the limit by less than one piece: at
    // most 1048575 + 262144 = 1310719 bytes wait.
    while (m_left > 0 && m_socket->bytesToWrite() < queuedBytes) {
        const QByteArray piece = m_file->read(std::min(m_left, pieceSize));
        if (piece.isEmpty()) { // the file went short under us: the browser must see it broken
            m_socket->abort();
            return;
        }
        m_left -= piece.size();
        m_sent += piece.size();
        m_socket->write(piece);
    }
    // Reading the last piece is not the end: the socket must have drained as well, and its next
    // bytesWritten leads back here.
    if (m_left == 0 && m_socket->bytesToWrite() == 0) {
        m_file.reset();
        m_socket->disconnectFromHost();
        finish();
    }
}

void ShareConnection::finish()
{
    if (m_fileIndex >= 0 && !m_reported) {
        // Set before the signal, so a nested or later call cannot report the same download twice.
        m_reported = true;
        // What the system still held for the socket may not have left: only a drained one counts.
        const bool whole = m_left == 0 && m_socket->bytesToWrite() == 0;
        // m_sent counts bytes handed to the socket, so those still waiting are taken off: 900
        // handed over with 200 waiting is reported as 700.
        emit m_server.downloadEnded(m_fileIndex, whole ? m_sent : m_sent - m_socket->bytesToWrite(), whole, m_ranged,
                                    m_peer);
    }
    // A socket still closing brings finish() back when it disconnects. Deletion is deferred
    // because abort() can lead here while pump() or onReadyRead() is still running.
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        deleteLater();
}

} // namespace quorvel::web
