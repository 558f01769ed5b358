/*
 * Drains a socket into a file in two steps: splice from the socket into a private pipe, then
 * splice from the pipe into the file. The first file that refuses splice switches the object for
 * good to read and write through a memory buffer. Each move makes one successful read at most from
 * the socket and then puts all of it into the file, so the pipe is empty again before the next
 * call unless the file failed. Where the system lacks splice, open gives nothing.
 */
#include "core/http/socket_to_file.h"

#if defined(Q_OS_LINUX)
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorvel::http {

#if defined(Q_OS_LINUX)

namespace {

// A larger pipe moves more per pair of calls; the system's default is 64 KiB, and 1 MiB is the
// most an unprivileged process may ask for by default.
constexpr int wantedPipeCapacity = 1024 * 1024;
constexpr qint64 copyBufferSize = 256 * 1024;

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Writes all of length bytes, or fails with the system's message.
bool writeWhole(int fileDescriptor, const char *bytes, qint64 length, qint64 &written, QString &error)
{
    // The count starts from the caller's written, which must be 0 for a fresh buffer, and stays
    // correct on failure, so the caller can report a partial write.
    while (written < length) {
        const ssize_t done = ::write(fileDescriptor, bytes + written, static_cast<size_t>(length - written));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A write that gives 0 sets no errno, hence the fixed text.
            error = done < 0 ? systemMessage(errno) : QStringLiteral("the file took no more bytes");
            return false;
        }
        written += done;
    }
    return true;
}

} // namespace

std::unique_ptr<SocketToFile> SocketToFile::open(qintptr socketDescriptor, QString &error)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = systemMessage(errno);
        return nullptr;
    }
    // The duplicate refers to the same connection but is closed separately, so the destructor
    // leaves the owner's descriptor open.
    const int socket = ::fcntl(static_cast<int>(socketDescriptor), F_DUPFD_CLOEXEC, 0);
    if (socket < 0) {
        // Read before the close calls, which may overwrite errno.
        error = systemMessage(errno);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<SocketToFile>(new SocketToFile(socket, pipeEnds[0], pipeEnds[1]));
}

SocketToFile::SocketToFile(int socket, int pipeRead, int pipeWrite)
    : m_socket(socket)
    , m_pipeRead(pipeRead)
    , m_pipeWrite(pipeWrite)
{
    // The system may refuse a larger pipe; the one it gave still works.
    const int capacity = ::fcntl(m_pipeWrite, F_SETPIPE_SZ, wantedPipeCapacity);
    // Setting the size returns the capacity really given, which may be more than was asked; on
    // refusal the current size is read instead.
    m_pipeCapacity = capacity > 0 ? capacity : ::fcntl(m_pipeWrite, F_GETPIPE_SZ);
    // The capacity bounds every splice from the socket and must stay above zero, because a
    // zero-length splice returns 0 and would look like the end of the connection.
    if (m_pipeCapacity <= 0)
        m_pipeCapacity = 64 * 1024;
}

SocketToFile::~SocketToFile()
{
    ::close(m_socket);
    ::close(m_pipeRead);
    ::close(m_pipeWrite);
}

// maxBytes must be above zero for the same reason. It is an upper bound only: with 3 MiB asked and
// a 1 MiB pipe, one call moves 1 MiB at most and the caller has to call again.
SocketToFileOutcome SocketToFile::move(int fileDescriptor, qint64 maxBytes)
{
    using Step = SocketToFileOutcome::Step;
    // The buffer doubles as the flag that splice was refused.
    if (m_copyBuffer)
        return copyThroughMemory(fileDescriptor, maxBytes);

    ssize_t arrived;
    do {
        arrived = ::splice(m_socket, nullptr, m_pipeWrite, nullptr, static_cast<size_t>(std::min(maxBytes, m_pipeCapacity)),
                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    } while (arrived < 0 && errno == EINTR);
    if (arrived == 0)
        return {Step::socketEnded, 0, {}};
    if (arrived < 0) {
        const int error = errno;
        if (wouldBlock(error))
            return {Step::socketEmpty, 0, {}};
        return {Step::socketFailed, 0, systemMessage(error)};
    }

    // These bytes have already left the socket, so they must all reach the file here or be
    // reported as a file failure; the caller cannot read them again.
    qint64 written = 0;
    while (written < arrived) {
        const ssize_t done = ::splice(m_pipeRead, nullptr, fileDescriptor, nullptr, static_cast<size_t>(arrived - written),
                                      SPLICE_F_MOVE);
        if (done > 0) {
            written += done;
            continue;
        }
        const int error = done < 0 ? errno : 0;
        if (error == EINTR)
            continue;
        // Only a refusal before the first byte means that the file cannot splice. EINVAL after
        // some bytes went through, or a splice that moved nothing, counts as a failure of the
        // file.
        if (error != EINVAL || written > 0)
            return {Step::fileFailed, written, error ? systemMessage(error) : QStringLiteral("the file took no more bytes")};
        // A file system without splice: what is in the pipe, and all that follows, passes
        // through our memory instead.
        m_copyBuffer = std::make_unique<char[]>(copyBufferSize);
        // Empties the pipe in pieces: 600 KiB takes at least three reads, of up to 256, 256 and 88
        // KiB. Afterwards written equals arrived, which also ends the outer loop.
        while (written < arrived) {
            const ssize_t taken = ::read(m_pipeRead, m_copyBuffer.get(), static_cast<size_t>(std::min(arrived - written, copyBufferSize)));
            // The pipe still owes bytes here, so an early end is an error too; it sets no errno
            // and is reported as EIO.
            if (taken <= 0)
                return {Step::fileFailed, written, systemMessage(taken < 0 ? errno : EIO)};
            qint64 pieceWritten = 0;
            QString failure;
            const bool whole = writeWhole(fileDescriptor, m_copyBuffer.get(), taken, pieceWritten, failure);
            written += pieceWritten;
            if (!whole)
                return {Step::fileFailed, written, failure};
        }
    }
    return {Step::moved, written, {}};
}

// Reads straight from the socket, past the pipe, which move has emptied before this path is first
// taken. One call brings 256 KiB at most.
SocketToFileOutcome SocketToFile::copyThroughMemory(int fileDescriptor, qint64 maxBytes)
{
    using Step = SocketToFileOutcome::Step;
    ssize_t arrived;
    do {
        arrived = ::read(m_socket, m_copyBuffer.get(), static_cast<size_t>(std::min(maxBytes, copyBufferSize)));
    } while (arrived < 0 && errno == EINTR);
    if (arrived == 0)
        return {Step::socketEnded, 0, {}};
    if (arrived < 0)
        return wouldBlock(errno) ? SocketToFileOutcome{Step::socketEmpty, 0, {}}
                                 : SocketToFileOutcome{Step::socketFailed, 0, systemMessage(errno)};
    qint64 written = 0;
    QString failure;
    if (!writeWhole(fileDescriptor, m_copyBuffer.get(), arrived, written, failure))
        return {Step::fileFailed, written, failure};
    return {Step::moved, written, {}};
}

#else

std::unique_ptr<SocketToFile> SocketToFile::open(qintptr, QString &error)
{
    error = QStringLiteral("not available on this system");
    return nullptr;
}

SocketToFile::~SocketToFile() = default;

// Needed only to complete the class: open makes no object here.
SocketToFileOutcome SocketToFile::move(int, qint64)
{
    return {SocketToFileOutcome::Step::socketFailed, 0, QStringLiteral("not available on this system")};
}

#endif

} // namespace quorvel::http
