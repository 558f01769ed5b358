// Any bytes on a connection to the receive server, through all of it: the request parser, the
// router, the information answer, transfer requests (every one accepted at once) and uploads
// into a scratch save folder, on a real loopback connection. The input is written whole and
// the sending side closed; the server must answer or close without crashing, and nothing may
// appear outside the save folder.

#include "core/transfer/receive_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

constexpr int restartEvery = 500; // forgets accepted sessions and clears the save folder
constexpr qint64 budgetMs = 200;

struct Harness
{
    int argc = 1;
    char name[16] = "fuzz";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir root;
    QString saveDir = root.filePath(u"save"_s);
    std::unique_ptr<ReceiveServer> server;
    quint16 port = 0;
    int runs = 0;

    Harness()
    {
        qputenv("QUORVEL_HTTP_PORT", "0");
        restart();
    }

    void restart()
    {
        server.reset();
        QDir(saveDir).removeRecursively();
        QDir().mkpath(saveDir);
        ReceiveServerCallbacks callbacks;
        callbacks.onApprovalRequested = [](const IncomingTransferSession &) {
            auto accepted = std::make_shared<OneShotResult>();
            accepted->complete(true);
            return accepted;
        };
        server = std::make_unique<ReceiveServer>(u"fuzz"_s, callbacks, u"fuzz-id"_s);
        server->setSaveDirectory(saveDir);
        port = server->start();
    }

    // Only the save folder may hold anything the server wrote.
    void checkNothingOutsideSaveFolder() const
    {
        QDirIterator it(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            if (it.next() != saveDir)
                std::abort();
        }
    }
};

int connectToServer(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address); // completes on loopback
    return fd;
}

// Writes the bytes on a new connection, closes the sending side and runs the server until it
// has closed too, or the time budget is spent.
void exchange(quint16 port, const uint8_t *data, size_t size)
{
    const int client = connectToServer(port);
    size_t written = 0;
    if (size == 0)
        shutdown(client, SHUT_WR);
    bool closedByServer = false;
    QElapsedTimer clock;
    clock.start();
    char answer[65536];
    while (!closedByServer && clock.elapsed() < budgetMs) {
        if (written < size) {
            const ssize_t n = send(client, data + written, size - written, MSG_NOSIGNAL);
            if (n > 0)
                written += static_cast<size_t>(n);
            if (written == size)
                shutdown(client, SHUT_WR);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Reading the answers keeps the server from blocking on a full socket.
        while (true) {
            const ssize_t n = recv(client, answer, sizeof answer, 0);
            if (n == 0)
                closedByServer = true;
            if (n <= 0)
                break;
        }
    }
    close(client);
    QCoreApplication::processEvents(); // lets the server see the close
}

// The harness must reach the upload handler, or the fuzzing would stop at the front door.
void checkASessionArrives(const Harness &harness)
{
    const QByteArray request = R"({"sessionId":"s","from":{"id":"p","name":"P"},"files":[{"id":"f","name":"probe.txt","size":2}]})";
    const QByteArray input = "POST /api/transfer-request HTTP/1.1\r\nContent-Length: " + QByteArray::number(request.size())
                             + "\r\n\r\n" + request
                             + "POST /api/upload?session=s&file=f HTTP/1.1\r\nContent-Length: 2\r\n\r\nok";
    exchange(harness.port, reinterpret_cast<const uint8_t *>(input.constData()), static_cast<size_t>(input.size()));
    if (!QFile::exists(harness.saveDir + u"/probe.txt"_s)) {
        std::fprintf(stderr, "the harness does not reach the upload handler\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness harness;
    if (harness.runs == 0)
        checkASessionArrives(harness);
    if (++harness.runs % restartEvery == 0) {
        harness.checkNothingOutsideSaveFolder();
        harness.restart();
    }
    exchange(harness.port, data, size);
    return 0;
}
