// A receive server that accepts every session and stores into the folder given as its
// argument; it quits after the first completed or failed upload so that the benchmark can
// read its peak memory and CPU time from /usr/bin/time. With --ordinary, no body goes from the
// socket into its file inside the system: every byte passes through the server's memory.

#include "core/transfer/receive_server.h"
#include "core/util/freed_memory.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <limits>

using namespace Qt::StringLiterals;
using namespace quorvel;

int main(int argc, char *argv[])
{
    quorvel::keepFreedMemoryForReuse(); // as the program itself does
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        QTextStream(stderr) << "usage: receive-bench-server [--ordinary] SAVE_DIR  (port from QUORVEL_HTTP_PORT)\n";
        return 2;
    }
    ReceiveServerTimings timings;
    if (arguments.contains(u"--ordinary"_s))
        timings.http.directMoveThreshold = std::numeric_limits<quint64>::max();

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

    ReceiveServer server(u"bench"_s, callbacks, u"bench"_s, timings);
    server.setSaveDirectory(arguments.last());
    QTextStream(stdout) << "listening " << server.start() << Qt::endl;
    return app.exec();
}
