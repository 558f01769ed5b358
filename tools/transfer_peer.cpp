// One side of a transfer in a process of its own, for the end-to-end benchmark and the
// two-process test:
//
//   transfer-peer receive SAVE_DIR [SESSIONS]  accepts every request; prints "listening PORT";
//                                              quits after SESSIONS sessions (1 by default)
//                                              have ended, printing "received N of M"
//   transfer-peer send [ADDRESS:]PORT PATH...  sends files and folders to ADDRESS:PORT
//                                              (127.0.0.1 by default) in sessions of at most
//                                              5000 files, one after another as the command
//                                              line does; prints "sent N of M" and quits, 0
//                                              when everything arrived
//
// The receive port comes from QUORVEL_HTTP_PORT as in the program itself. Failures are printed
// to standard error once per distinct reason, with the number of files it took.

#include "core/transfer/transfer_service.h"
#include "core/util/folder_scan.h"
#include "core/util/freed_memory.h"
#include "platform/broken_pipe.h"

#include <QCoreApplication>
#include <QMap>
#include <QTextStream>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// What the command line puts in one session: the most the window queues, half of what a
// receiver takes in one request.
constexpr qsizetype filesPerSession = 5000;

// The files of a run that have ended, and why those that failed did.
class Tally
{
public:
    void add(const TransferItem &item)
    {
        ++m_finished;
        if (item.status == TransferStatus::completed)
            ++m_completed;
        else
            ++m_reasons[item.error.value_or(u"unknown error"_s)];
    }

    qsizetype finished() const { return m_finished; }
    qsizetype completed() const { return m_completed; }

    // Prints the outcome and ends the process: a receiver a moment later, letting its last
    // answer leave; a sender, whose every answer is in, at once, so that its time is the
    // transfer's.
    void report(const QString &verb, qsizetype total, int code, std::chrono::milliseconds linger) const
    {
        for (auto it = m_reasons.cbegin(); it != m_reasons.cend(); ++it)
            QTextStream(stderr) << it.value() << " file(s): " << it.key() << '\n';
        QTextStream(stdout) << verb << ' ' << m_completed << " of " << total << Qt::endl;
        QTimer::singleShot(linger, qApp, [code] { QCoreApplication::exit(code); });
    }

private:
    qsizetype m_finished = 0;
    qsizetype m_completed = 0;
    QMap<QString, qsizetype> m_reasons;
};

int receive(TransferService &service, const QString &saveDirectory, int sessions)
{
    service.setSaveDirectory(saveDirectory);
    QTextStream(stdout) << "listening " << service.start() << Qt::endl;
    Tally tally;
    int begun = 0;
    qsizetype total = 0;
    QObject::connect(&service, &TransferService::incomingRequest, &service,
                     [&](const IncomingTransferSession &session) {
                         ++begun;
                         total += session.files.size();
                         service.respondToIncoming(session.ticket, true);
                     },
                     Qt::QueuedConnection);
    QObject::connect(&service, &TransferService::itemFinished, &service,
                     [&](const TransferItem &item) {
                         tally.add(item);
                         if (begun >= sessions && tally.finished() == total)
                             tally.report(u"received"_s, total, 0, std::chrono::milliseconds(100));
                     },
                     Qt::QueuedConnection);
    return QCoreApplication::exec();
}

// Sends the files in sessions one after another, each once the one before has ended; stops
// early when a session's request failed as a whole.
class Sender
{
public:
    Sender(TransferService &service, QString address, quint16 port)
        : m_service(service)
        , m_device{u"peer"_s, u"peer"_s, std::move(address), port, u"linux"_s, {}}
    {
        QObject::connect(&service, &TransferService::itemFinished, &service,
                         [this](const TransferItem &item) { finished(item); }, Qt::QueuedConnection);
    }

    QCoro::Task<> start(QStringList paths)
    {
        QCoro::Task<FolderScan> scanning = collectFiles(paths, std::numeric_limits<qsizetype>::max());
        m_files = (co_await scanning).files;
        sendNext();
    }

private:
    void sendNext()
    {
        const QList<OutgoingFile> part = m_files.mid(m_offered, filesPerSession);
        try {
            m_session = m_service.sendFiles(part, m_device);
            m_offered += part.size();
            m_partEnds = m_tally.finished() + part.size();
            m_partCompleted = m_tally.completed();
        } catch (const std::exception &error) {
            QTextStream(stderr) << error.what() << '\n';
            m_tally.report(u"sent"_s, m_files.size(), 1, {});
        }
    }

    void finished(const TransferItem &item)
    {
        if (item.sessionId != m_session)
            return;
        m_tally.add(item);
        if (m_tally.finished() < m_partEnds)
            return;
        const bool partWentThrough = m_tally.completed() > m_partCompleted;
        if (m_offered < m_files.size() && partWentThrough)
            sendNext();
        else
            m_tally.report(u"sent"_s, m_files.size(), m_tally.completed() == m_files.size() ? 0 : 1, {});
    }

    TransferService &m_service;
    RemoteDevice m_device;
    QList<OutgoingFile> m_files;
    QString m_session;
    qsizetype m_offered = 0;
    qsizetype m_partEnds = 0;
    qsizetype m_partCompleted = 0;
    Tally m_tally;
};

} // namespace

int main(int argc, char *argv[])
{
    quorvel::keepFreedMemoryForReuse(); // as the program itself does
    quorvel::ignoreBrokenPipeSignal();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    // Publishing less often than the window would keeps the figures about the transfer itself.
    TransferServiceOptions options;
    options.publishInterval = std::chrono::milliseconds(250);
    TransferService service(u"transfer-peer"_s, u"transfer-peer-%1"_s.arg(QCoreApplication::applicationPid()), options);

    if ((arguments.size() == 2 || arguments.size() == 3) && arguments[0] == u"receive"_s) {
        const int sessions = arguments.size() == 3 ? arguments[2].toInt() : 1;
        if (sessions > 0)
            return receive(service, arguments[1], sessions);
    }
    if (arguments.size() >= 3 && arguments[0] == u"send"_s) {
        const QString target = arguments[1].contains(u':') ? arguments[1] : u"127.0.0.1:"_s + arguments[1];
        Sender sender(service, target.section(u':', 0, 0), static_cast<quint16>(target.section(u':', 1).toUInt()));
        sender.start(arguments.mid(2));
        return QCoreApplication::exec();
    }
    QTextStream(stderr) << "usage: transfer-peer receive SAVE_DIR [SESSIONS] | transfer-peer send [ADDRESS:]PORT PATH...\n";
    return 2;
}
