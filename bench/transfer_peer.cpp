// One side of a transfer in a process of its own, for the end-to-end benchmark and the
// two-process test:
//
//   transfer-peer receive SAVE_DIR        accepts every request; prints "listening PORT";
//                                         quits after the first session has ended
//   transfer-peer send PORT PATH...       sends files and folders to 127.0.0.1:PORT; prints
//                                         "sent N of M" and quits, 0 when everything arrived
//
// The receive port comes from QUORVEL_HTTP_PORT as in the program itself.

#include "core/transfer/transfer_service.h"
#include "core/util/folder_scan.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// Counts finished items until a whole session of total files has ended, then reports.
class SessionCounter
{
public:
    SessionCounter(TransferService &service, QString verb, bool exitOnPartial)
    {
        QObject::connect(&service, &TransferService::itemFinished, &service,
                         [this, verb, exitOnPartial](const TransferItem &item) {
                             ++m_finished;
                             if (item.status == TransferStatus::completed)
                                 ++m_completed;
                             else
                                 QTextStream(stderr) << item.meta.name << ": " << item.error.value_or(QString()) << '\n';
                             if (m_total == 0 || m_finished < m_total)
                                 return;
                             QTextStream(stdout) << verb << ' ' << m_completed << " of " << m_total << Qt::endl;
                             const int code = m_completed == m_total || !exitOnPartial ? 0 : 1;
                             // Lets the last answer leave before the process ends.
                             QTimer::singleShot(100, qApp, [code] { QCoreApplication::exit(code); });
                         },
                         Qt::QueuedConnection);
    }

    void expect(qsizetype total) { m_total = total; }

private:
    qsizetype m_total = 0;
    qsizetype m_finished = 0;
    qsizetype m_completed = 0;
};

int receive(TransferService &service, const QString &saveDirectory)
{
    service.setSaveDirectory(saveDirectory);
    QTextStream(stdout) << "listening " << service.start() << Qt::endl;
    SessionCounter counter(service, u"received"_s, false);
    QObject::connect(&service, &TransferService::incomingRequest, &service,
                     [&service, &counter](const IncomingTransferSession &session) {
                         counter.expect(session.files.size());
                         service.respondToIncoming(session.sessionId, true);
                     },
                     Qt::QueuedConnection);
    return QCoreApplication::exec();
}

QCoro::Task<> send(TransferService &service, SessionCounter &counter, quint16 port, QStringList paths)
{
    QCoro::Task<FolderScan> scanning = collectFiles(paths, std::numeric_limits<qsizetype>::max());
    const FolderScan scan = co_await scanning;
    try {
        service.sendFiles(scan.files, RemoteDevice{u"peer"_s, u"peer"_s, u"127.0.0.1"_s, port, u"linux"_s, {}});
        counter.expect(scan.files.size());
    } catch (const std::exception &error) {
        QTextStream(stderr) << error.what() << '\n';
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    // Publishing less often than the window would keeps the figures about the transfer itself.
    TransferServiceOptions options;
    options.publishInterval = std::chrono::milliseconds(250);
    TransferService service(u"transfer-peer"_s, u"transfer-peer-%1"_s.arg(QCoreApplication::applicationPid()), options);

    if (arguments.size() == 2 && arguments[0] == u"receive"_s)
        return receive(service, arguments[1]);
    if (arguments.size() >= 3 && arguments[0] == u"send"_s) {
        SessionCounter counter(service, u"sent"_s, true);
        send(service, counter, static_cast<quint16>(arguments[1].toUInt()), arguments.mid(2));
        return QCoreApplication::exec();
    }
    QTextStream(stderr) << "usage: transfer-peer receive SAVE_DIR | transfer-peer send PORT PATH...\n";
    return 2;
}
