// A receive server that accepts every session and stores into the folder given as its
// argument; it quits after the first completed or failed upload so that the benchmark can
// read its peak memory and CPU time from /usr/bin/time.

#include "core/transfer/receive_server.h"
#include "core/util/freed_memory.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace quorvel;

int main(int argc, char *argv[])
{
    quorvel::keepFreedMemoryForReuse(); // as the program itself does
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        QTextStream(stderr) << "usage: receive-bench-server SAVE_DIR  (port from QUORVEL_HTTP_PORT)\n";
        return 2;
    }

    ReceiveServerCallbacks callbacks;
    callbacks.onApprovalRequested = [](const IncomingTransferSession &) {
        auto accepted = std::make_shared<OneShotResult>();
        accepted->complete(true);
        return accepted;
    };
    // The answer is written after the callback: give it a moment to leave.
    callbacks.onCompleted = [](const IncomingTransferSession &, const FileMeta &, const QString &) {
        QTimer::singleShot(200, qApp, [] { QCoreApplication::exit(0); });
    };
    callbacks.onFailed = [](const IncomingTransferSession &, const FileMeta &, const QString &error) {
        QTextStream(stderr) << "upload failed: " << error << '\n';
        QCoreApplication::exit(1);
    };

    ReceiveServer server(u"bench"_s, callbacks, u"bench"_s);
    server.setSaveDirectory(QString::fromLocal8Bit(argv[1]));
    QTextStream(stdout) << "listening " << server.start() << Qt::endl;
    return app.exec();
}
