#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace quorvel::http {

// Moving bytes from a TCP socket into a file inside the system, with no copy through our
// memory: splice through a pipe of our own. Only where the system has it.
#if defined(Q_OS_LINUX)
constexpr bool canMoveSocketToFile = true;
#else
constexpr bool canMoveSocketToFile = false;
#endif

struct SocketToFileOutcome
{
    enum class Step { moved, socketEmpty, socketEnded, socketFailed, fileFailed };
    Step step;
    qint64 bytes = 0; // written to the file by this call
    QString error;    // the system's message when a side failed
};

class SocketToFile
{
public:
    // For one socket. Takes a descriptor of its own for the socket (watch that one for
    // readiness: an event dispatcher keeps one watcher per descriptor, and the socket's owner
    // has its own). Nothing when the system cannot; error then says why.
    static std::unique_ptr<SocketToFile> open(qintptr socketDescriptor, QString &error);
    ~SocketToFile();
    SocketToFile(const SocketToFile &) = delete;
    SocketToFile &operator=(const SocketToFile &) = delete;

    int socketDescriptor() const { return m_socket; }

    // One attempt to move up to maxBytes that have arrived on the socket to the file at its
    // current offset. The socket never blocks; the file is written whole or fails.
    SocketToFileOutcome move(int fileDescriptor, qint64 maxBytes);

private:
    SocketToFile(int socket, int pipeRead, int pipeWrite);
    SocketToFileOutcome copyThroughMemory(int fileDescriptor, qint64 maxBytes);

    int m_socket;
    int m_pipeRead;
    int m_pipeWrite;
    qint64 m_pipeCapacity;
    // Set once the file's system refused splice; from then on the bytes pass through here.
    std::unique_ptr<char[]> m_copyBuffer;
};

} // namespace quorvel::http
