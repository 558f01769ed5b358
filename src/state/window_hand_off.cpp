#include "state/window_hand_off.h"

#include "core/logging/app_log.h"
#include "state/hand_off_frame.h"

#ifndef Q_OS_WIN
#include "platform/private_folder.h"
#endif

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"window"_s);

// What a connection's socket holds of a frame before the frame takes it: a sender that is
// refused finds its bytes refused, not held.
constexpr qint64 readBufferBytes = 256 * 1024;
// A start that connected but never finishes its list must not hold a socket for ever.
constexpr int frameTimeoutMs = 10000;
constexpr char takenByte = 1;

} // namespace

WindowHandOff::WindowHandOff(QString folder, QString name, QObject *parent)
    : QObject(parent), m_folder(std::move(folder)), m_name(std::move(name))
{
}

WindowHandOff::~WindowHandOff()
{
    if (m_server)
        m_server->close(); // removes the socket file before the lock goes
}

QString WindowHandOff::defaultFolder()
{
#ifdef Q_OS_WIN
    return QDir::tempPath();
#else
    // Not Qt's runtime location: without XDG_RUNTIME_DIR that is a folder in the temporary
    // folder, which another user may have made first.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(QFile::encodeName(runtime).toStdString()))
        return QDir::cleanPath(runtime);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!QDir::isAbsolutePath(data))
        return {};
    const QString own = QDir(data).filePath(u"QuorvelSend"_s);
    const QString folder = QDir(own).filePath(u"window"_s);
    if (!QDir().mkpath(own) || !makePrivateFolder(QFile::encodeName(folder).toStdString()))
        return {};
    return folder;
#endif
}

QString WindowHandOff::nameFor(const QString &storeFile)
{
    const QString base = u"quorvel-send-window"_s;
    if (storeFile.isEmpty())
        return base;
    const QByteArray path = QFileInfo(storeFile).absoluteFilePath().toUtf8();
    return base + u'-' + QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha1).toHex().left(12));
}

QString WindowHandOff::serverName() const
{
#ifdef Q_OS_WIN
    // A pipe name is no path, and pipes are seen by every user: the user's name keeps two
    // accounts apart, and the server's access option keeps others out.
    return m_name + u'-' + qEnvironmentVariable("USERNAME");
#else
    return QDir(m_folder).filePath(m_name + u".socket"_s);
#endif
}

WindowHandOff::Outcome WindowHandOff::claimOrHandOver(const QStringList &paths, std::chrono::milliseconds timeout)
{
    if (!QDir::isAbsolutePath(m_folder)) {
        logger.warning(u"Нет папки, закрытой от других пользователей: окно откроется, но следующий запуск не передаст ему файлы"_s);
        return Outcome::claimed;
    }
    QDir().mkpath(m_folder);
    m_lock = std::make_unique<QLockFile>(QDir(m_folder).filePath(m_name + u".lock"_s));
    m_lock->setStaleLockTime(0); // only a dead owner frees it, however long the window runs
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        // Asked again on every round: the window that held it may have ended meanwhile.
        if (m_lock->tryLock(0)) {
            listen();
            return Outcome::claimed;
        }
        if (handOver(paths, std::chrono::milliseconds(deadline.remainingTime())))
            return Outcome::handedOver;
        if (deadline.hasExpired())
            break;
        QThread::msleep(50);
    }
    m_lock.reset();
    return Outcome::noAnswer;
}

bool WindowHandOff::handOver(const QStringList &paths, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    socket.connectToServer(serverName());
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(HandOffFrame::of(paths));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == takenByte;
}

void WindowHandOff::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours, so a socket file still there was left by a window that died.
    QLocalServer::removeServer(serverName());
    if (!m_server->listen(serverName())) {
        logger.warning(u"Окно не сможет принять файлы от следующего запуска"_s, m_server->errorString());
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
}

void WindowHandOff::serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(frameTimeoutMs, socket, [socket] { socket->abort(); });
    socket->setReadBufferSize(readBufferBytes);
    auto frame = std::make_shared<HandOffFrame>();
    const auto read = [this, socket, frame] {
        if (frame->state() != HandOffFrame::State::incomplete)
            return; // answered already
        while (frame->state() == HandOffFrame::State::incomplete && socket->bytesAvailable() > 0)
            frame->take(socket->read(std::min(frame->bytesWanted(), socket->bytesAvailable())));
        switch (frame->state()) {
        case HandOffFrame::State::incomplete:
            return;
        case HandOffFrame::State::refused:
            logger.warning(u"Окно отклонило соединение: пришёл не список путей или список длиннее "_s
                           + QString::number(HandOffFrame::maxBytes / (1024 * 1024)) + u" МиБ"_s);
            socket->abort();
            return;
        case HandOffFrame::State::whole:
            socket->write(&takenByte, 1);
            socket->disconnectFromServer();
            emit pathsArrived(frame->paths());
            return;
        }
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    read(); // bytes that came with the connection
}

} // namespace quorvel
