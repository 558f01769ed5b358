// A busy or hostile neighbour, measured. Driven by bench/abuse.sh:
//
//   abuse-bench serve [accept [LOG_DIR]]    the transfer service, answering no request (each
//                                           waits out its 60 s), or accepting every one as
//                                           `receive --yes` does, logging into LOG_DIR;
//                                           prints "listening PORT"
//   abuse-bench transfer PORT BYTES         one ordinary session of one file of BYTES from
//                                           127.0.0.2; prints its milliseconds
//   abuse-bench info PORT                   /api/info latency alone, then beside 200 idle
//                                           connections and a slow-header client
//   abuse-bench requests PORT COUNT SECONDS FILES [NAME_LENGTH]
//                                           COUNT transfer requests of FILES files each (names of
//                                           NAME_LENGTH characters), evenly over SECONDS from one
//                                           address; counts the answers
//   abuse-bench beacons PEER_PROGRAM RATE SECONDS
//                                           (root) garbage beacons at RATE per second to a host
//                                           of a private network that lists a real peer: its CPU
//                                           and whether the peer stays listed
//   abuse-bench newdevices PEER_PROGRAM RATE SECONDS
//                                           (root) valid beacons, each with a new identifier,
//                                           at RATE per second from one address to a host that
//                                           lists a real peer: its memory beside the idle figure,
//                                           how late its 1 s timers ran, what it published and
//                                           whether the peer stays listed
//   abuse-bench accepting SAVE_DIR          the transfer service, accepting every session into
//                                           SAVE_DIR; prints "listening PORT"
//   abuse-bench connections PORT SERVER_PID SENDER FILE COUNT ADDRESSES FIRST_HOST [get]
//                                           COUNT idle connections from 127.0.0.FIRST_HOST and the
//                                           ADDRESSES - 1 addresses after it (each sending one GET
//                                           with "get"), held while SENDER (transfer-peer) sends
//                                           FILE from 127.0.0.1: one markdown row of the server's
//                                           CPU, descriptors and memory and the transfer's time
//   abuse-bench waiting PORT SERVER_PID ADDRESSES FILES_PER_ADDRESS FILES_PER_REQUEST NAME_LENGTH RUNS
//                                           ADDRESSES neighbours each leave FILES_PER_ADDRESS
//                                           accepted files unsent: the server's memory and a
//                                           300 KB session's time, idle and after
//   abuse-bench soak PORT SERVER_PID SECONDS SAMPLE_SECONDS NORMAL_PER_SECOND FAILING_PER_SECOND
//                                           ordinary sessions beside sessions whose files fail or
//                                           never come, for SECONDS: the server's CPU, memory and
//                                           the ordinary sessions' times every SAMPLE_SECONDS
//
// The receive port comes from QUORVEL_HTTP_PORT as in the program itself.

#include "connection_flood.h"
#include "waiting_sessions.h"

#include "core/logging/app_log.h"
#include "core/protocol/transfer_protocol.h"
#include "core/transfer/transfer_service.h"
#include "netlab/beacon_flood.h"
#include "netlab/net_lab.h"
#include "platform/broken_pipe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using namespace quorvel;
using Json = nlohmann::ordered_json;
using bench::residentMib;

namespace {

void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int serve(bool accept, const QString &logDirectory, const QString &saveDirectory = {})
{
    if (!logDirectory.isEmpty())
        AppLog::instance().attachFile(logDirectory);
    TransferService service(u"abuse"_s, u"abuse-bench"_s);
    if (!saveDirectory.isEmpty())
        service.setSaveDirectory(saveDirectory);
    // A listener that keeps every snapshot, as the window and the command line do.
    QList<TransferItem> shown;
    QObject::connect(&service, &TransferService::transfersChanged, &service,
                     [&shown](const QList<TransferItem> &snapshot) { shown = snapshot; }, Qt::QueuedConnection);
    if (accept) {
        QObject::connect(&service, &TransferService::incomingRequest, &service,
                         [&service](const IncomingTransferSession &session) {
                             service.respondToIncoming(session.ticket, true);
                         },
                         Qt::QueuedConnection);
    }
    std::printf("listening %d\n", service.start());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// One request on a connection of its own; gives the status (0 when none came) and sets the
// time from connecting to the whole answer.
int ask(quint16 port, const QByteArray &request, double &milliseconds, int limitMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, port);
    if (!socket.waitForConnected(limitMs))
        return 0;
    socket.write(request);
    // Asked with "Connection: close": the answer is whole when the server closes.
    QByteArray answer;
    while (socket.waitForReadyRead(limitMs))
        answer += socket.readAll();
    answer += socket.readAll();
    milliseconds = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

struct Latency
{
    double median = 0;
    double p99 = 0;
    double max = 0;
    int failed = 0;
};

Latency infoLatency(quint16 port, int count, QTcpSocket *slow)
{
    std::vector<double> times;
    Latency result;
    for (int i = 0; i < count; ++i) {
        if (slow) {
            slow->write("x"); // one more byte of a header that never ends
            slow->waitForBytesWritten(100);
        }
        double ms = 0;
        if (ask(port, "GET /api/info HTTP/1.1\r\nConnection: close\r\n\r\n", ms) == 200)
            times.push_back(ms);
        else
            ++result.failed;
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        result.median = times[times.size() / 2];
        result.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
        result.max = times.back();
    }
    return result;
}

int info(quint16 port)
{
    constexpr int requests = 500;
    const Latency alone = infoLatency(port, requests, nullptr);

    // From ten neighbours, so that each stays within the server's limit of connections per
    // address; the requests come from 127.0.0.1.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->bind(QHostAddress(u"127.0.0.%1"_s.arg(2 + i % 10)));
        idle.back()->connectToHost(u"127.0.0.1"_s, port);
        if (!idle.back()->waitForConnected(2000))
            std::fprintf(stderr, "idle connection %d failed\n", i);
    }
    QTcpSocket slow;
    slow.bind(QHostAddress(u"127.0.0.12"_s));
    slow.connectToHost(u"127.0.0.1"_s, port);
    slow.waitForConnected(2000);
    slow.write("GET /api/info HTTP/1.1\r\nX-Slow: ");
    const Latency busy = infoLatency(port, requests, &slow);
    const auto open = std::count_if(idle.begin(), idle.end(),
                                    [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });

    std::printf("| /api/info, %d requests | median (ms) | p99 (ms) | max (ms) | failed |\n|---|---|---|---|---|\n", requests);
    std::printf("| alone | %.2f | %.2f | %.2f | %d |\n", alone.median, alone.p99, alone.max, alone.failed);
    std::printf("| beside 200 idle connections (%ld still open) and a slow header | %.2f | %.2f | %.2f | %d |\n",
                static_cast<long>(open), busy.median, busy.p99, busy.max, busy.failed);
    return 0;
}

int requests(quint16 port, int count, int seconds, int filesEach, int nameLength)
{
    QList<FileMeta> files;
    for (int i = 0; i < filesEach; ++i) {
        const QString name = u"file-"_s + QString::number(i) + u".bin"_s;
        files.append(FileMeta{u"f"_s + QString::number(i), name.rightJustified(nameLength, u'x'), 1000,
                              u"application/octet-stream"_s, std::nullopt});
    }
    // The connections of waiting requests stay open until the end, as a flooding peer's would.
    std::vector<std::unique_ptr<QTcpSocket>> open;
    QMap<int, int> statuses;
    QElapsedTimer clock;
    clock.start();
    qint64 bodyBytes = 0;
    for (int i = 0; i < count; ++i) {
        while (clock.elapsed() < static_cast<qint64>(i) * seconds * 1000 / count)
            spinFor(1);
        const QByteArray body = protocol::transferRequestBody(u"flood-"_s + QString::number(i), u"flooder"_s,
                                                              u"Flooder"_s, files);
        bodyBytes = body.size();
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(u"127.0.0.1"_s, port);
        if (!socket->waitForConnected(2000)) {
            ++statuses[0];
            continue;
        }
        socket->write("POST /api/transfer-request HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        socket->waitForBytesWritten(2000);
        open.push_back(std::move(socket));
        for (auto &waiting : open) {
            if (waiting && waiting->bytesAvailable() == 0)
                waiting->waitForReadyRead(0);
            if (waiting && waiting->canReadLine()) {
                ++statuses[waiting->readLine().mid(9, 3).toInt()];
                waiting.reset();
            }
        }
    }
    spinFor(500);
    for (auto &waiting : open) {
        if (waiting && (waiting->waitForReadyRead(0) || waiting->bytesAvailable() > 0) && waiting->canReadLine())
            ++statuses[waiting->readLine().mid(9, 3).toInt()];
        else if (waiting)
            ++statuses[-1];
    }
    std::printf("requests %d files_each %d body_bytes %lld seconds %d", count, filesEach,
                static_cast<long long>(bodyBytes), seconds);
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        std::printf(" %s %d", it.key() == -1 ? "waiting" : qPrintable(u"status_"_s + QString::number(it.key())),
                    it.value());
    std::printf("\n");
    return 0;
}

// One session as a sender of ours makes it: the request, then the file's upload.
int transfer(quint16 port, qint64 bytes)
{
    const std::optional<double> ms = bench::timedSession(port, bytes);
    if (!ms) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("%.1f\n", *ms);
    return 0;
}

bool listsPeer(const lab::LabHost &host)
{
    for (qsizetype i = host.events().size() - 1; i >= 0; --i) {
        const Json &event = host.events()[i];
        if (event["event"] == "devices")
            return std::any_of(event["devices"].begin(), event["devices"].end(),
                               [](const Json &d) { return d["id"] == "real-peer"; });
    }
    return false;
}

int beacons(const QString &peerProgram, int rate, int seconds)
{
    lab::NetLab lab;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QUORVEL_DEVICE_ID"_s, u"target"_s);
    lab::LabHost &target = lab.startHost(1, peerProgram, {}, environment);
    environment.insert(u"QUORVEL_DEVICE_ID"_s, u"real-peer"_s);
    lab::LabHost &peer = lab.startHost(2, peerProgram, {}, environment);
    target.send("start");
    peer.send("start");
    for (int i = 0; i < 300 && !listsPeer(target); ++i)
        spinFor(10);
    if (!listsPeer(target)) {
        std::fprintf(stderr, "the target never listed the peer\n");
        return 1;
    }
    lab.joinSelf(3);

    const double quietStart = lab::cpuSecondsOf(target.pid());
    spinFor(seconds * 1000);
    const double quiet = lab::cpuSecondsOf(target.pid()) - quietStart;

    const qsizetype before = target.events().size();
    const double floodStart = lab::cpuSecondsOf(target.pid());
    lab::BeaconFlood flood(QHostAddress(lab::NetLab::addressOf(1)), 53318, rate);
    const qint64 sent = flood.run(std::chrono::seconds(seconds));
    const double flooded = lab::cpuSecondsOf(target.pid()) - floodStart;
    spinFor(200);
    bool everDropped = false;
    for (qsizetype i = before; i < target.events().size(); ++i) {
        const Json &event = target.events()[i];
        if (event["event"] == "devices" && event["devices"].size() != 1)
            everDropped = true;
    }

    std::printf("| garbage beacons | sent | target CPU (share of one core) | real peer listed throughout |\n|---|---|---|---|\n");
    std::printf("| none, %d s | 0 | %.3f | %s |\n", seconds, quiet / seconds, listsPeer(target) ? "yes" : "no");
    std::printf("| %d/s, %d s | %lld | %.3f | %s |\n", rate, seconds, static_cast<long long>(sent), flooded / seconds,
                listsPeer(target) && !everDropped ? "yes" : "no");
    return 0;
}

// ---- Many idle connections against a real transfer ----------------------------------------

// Over the events from position from on: the latest "tick" and what the snapshots held.
struct Watched
{
    qint64 latestTickMs = 0;
    qsizetype snapshots = 0;
    qsizetype mostListed = 0;
    bool peerAlwaysListed = true;
};

Watched watch(const lab::LabHost &host, qsizetype from)
{
    Watched watched;
    for (qsizetype i = from; i < host.events().size(); ++i) {
        const Json &event = host.events()[i];
        if (event["event"] == "tick")
            watched.latestTickMs = std::max<qint64>(watched.latestTickMs, event["late_ms"].get<qint64>());
        if (event["event"] != "devices")
            continue;
        ++watched.snapshots;
        watched.mostListed = std::max<qsizetype>(watched.mostListed, static_cast<qsizetype>(event["devices"].size()));
        if (std::none_of(event["devices"].begin(), event["devices"].end(), [](const Json &d) { return d["id"] == "real-peer"; }))
            watched.peerAlwaysListed = false;
    }
    return watched;
}

int newDevices(const QString &peerProgram, int rate, int seconds)
{
    lab::NetLab lab;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QUORVEL_DEVICE_ID"_s, u"target"_s);
    lab::LabHost &target = lab.startHost(1, peerProgram, {u"--ticks"_s}, environment);
    environment.insert(u"QUORVEL_DEVICE_ID"_s, u"real-peer"_s);
    lab::LabHost &peer = lab.startHost(2, peerProgram, {}, environment);
    target.send("start");
    peer.send("start");
    for (int i = 0; i < 300 && !listsPeer(target); ++i)
        spinFor(10);
    if (!listsPeer(target)) {
        std::fprintf(stderr, "the target never listed the peer\n");
        return 1;
    }
    lab.joinSelf(3);

    // The idle figures, over as long as the flood will last.
    const qsizetype idleFrom = target.events().size();
    const double idleCpu = lab::cpuSecondsOf(target.pid());
    spinFor(seconds * 1000);
    const Watched idle = watch(target, idleFrom);
    const double idleMib = residentMib(target.pid());
    const double idleCpuShare = (lab::cpuSecondsOf(target.pid()) - idleCpu) / seconds;

    const qsizetype floodFrom = target.events().size();
    double peakMib = idleMib;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &sampler,
                     [&] { peakMib = std::max(peakMib, residentMib(target.pid())); });
    sampler.start(100);
    const double floodCpu = lab::cpuSecondsOf(target.pid());
    lab::BeaconFlood flood(QHostAddress(lab::NetLab::addressOf(1)), 53318, rate, 1, lab::BeaconFlood::Kind::newDevices);
    const qint64 sent = flood.run(std::chrono::seconds(seconds));
    const double floodCpuShare = (lab::cpuSecondsOf(target.pid()) - floodCpu) / seconds;
    spinFor(1500);
    sampler.stop();
    const Watched flooded = watch(target, floodFrom);

    std::printf("| new-device beacons | sent | target RSS (MiB) | CPU (share of one core) | 1 s timer, latest (ms) "
                "| snapshots published | most devices listed | real peer listed throughout |\n"
                "|---|---|---|---|---|---|---|---|\n");
    std::printf("| none, %d s | 0 | %.1f | %.3f | %lld | %lld | %lld | %s |\n", seconds, idleMib, idleCpuShare,
                static_cast<long long>(idle.latestTickMs), static_cast<long long>(idle.snapshots),
                static_cast<long long>(idle.mostListed), idle.peerAlwaysListed && listsPeer(target) ? "yes" : "no");
    std::printf("| %d/s, %d s | %lld | %.1f peak (%+.1f) | %.3f | %lld | %lld | %lld | %s |\n", rate, seconds,
                static_cast<long long>(sent), peakMib, peakMib - idleMib, floodCpuShare,
                static_cast<long long>(flooded.latestTickMs), static_cast<long long>(flooded.snapshots),
                static_cast<long long>(flooded.mostListed), flooded.peerAlwaysListed && listsPeer(target) ? "yes" : "no");
    return 0;
}

qsizetype openDescriptors(qint64 pid)
{
    return QDir(u"/proc/"_s + QString::number(pid) + u"/fd"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
}

// Wall seconds of one whole session of file from 127.0.0.1, process start included; nothing
// when it failed or took longer than a minute and a half.
std::optional<double> timeTransfer(const QString &sender, quint16 port, const QString &file)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    process.start(sender, {u"send"_s, QString::number(port), file});
    if (!process.waitForFinished(90'000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

struct TransferTimes
{
    double median = 0;
    int failed = 0;
};

TransferTimes timeTransfers(const QString &sender, quint16 port, const QString &file, int runs)
{
    std::vector<double> times;
    TransferTimes result;
    for (int i = 0; i < runs; ++i) {
        if (const std::optional<double> seconds = timeTransfer(sender, port, file))
            times.push_back(*seconds);
        else
            ++result.failed;
    }
    std::sort(times.begin(), times.end());
    if (!times.empty())
        result.median = times[times.size() / 2];
    return result;
}

QString seconds(const TransferTimes &times, int runs)
{
    if (times.failed == runs)
        return u"—"_s;
    return QString::number(times.median, 'f', 2);
}

int connections(quint16 port, qint64 server, const QString &sender, const QString &file, int count, int addresses,
                int firstHost, bool withGet)
{
    constexpr int runs = 3;
    constexpr int holdMs = 5000;
    const TransferTimes alone = timeTransfers(sender, port, file, runs);
    const double rssBefore = residentMib(server);
    const qsizetype descriptorsBefore = openDescriptors(server);

    QElapsedTimer clock;
    clock.start();
    double cpu = lab::cpuSecondsOf(server);
    bench::ConnectionFlood flood(port, firstHost, addresses);
    const int opened = flood.open(count, withGet, std::chrono::seconds(60));
    const double openingSeconds = static_cast<double>(clock.elapsed()) / 1000;
    const double openingCpu = (lab::cpuSecondsOf(server) - cpu) / openingSeconds;

    cpu = lab::cpuSecondsOf(server);
    double rssDuring = 0;
    qsizetype descriptorsDuring = 0;
    for (int elapsed = 0; elapsed < holdMs; elapsed += 250) {
        spinFor(250);
        rssDuring = std::max(rssDuring, residentMib(server));
        descriptorsDuring = std::max(descriptorsDuring, openDescriptors(server));
    }
    const double holdingCpu = (lab::cpuSecondsOf(server) - cpu) / (holdMs / 1000.0);
    const TransferTimes during = timeTransfers(sender, port, file, runs);
    rssDuring = std::max(rssDuring, residentMib(server));
    const int stillOpen = flood.stillOpen();

    flood.closeAll();
    QElapsedTimer settling;
    settling.start();
    while (openDescriptors(server) > descriptorsBefore && settling.elapsed() < 20'000)
        spinFor(100);
    spinFor(3000); // memory is given back a little after the connections have gone
    const double rssAfter = residentMib(server);

    const QString from = addresses == 1 ? u"127.0.0.%1"_s.arg(firstHost)
                                        : u"%1 addresses, 127.0.0.%2-%3"_s.arg(addresses).arg(firstHost).arg(firstHost + addresses - 1);
    std::printf("| %d%s from %s%s | %d | %.1f | %.2f / %.3f | %lld | %d | %s | %s | %d of %d | %.1f / %.1f / %.1f |\n",
                count, withGet ? " with a GET" : "", qPrintable(from), firstHost == 1 ? " (the sender's)" : "", opened, openingSeconds,
                openingCpu, holdingCpu, static_cast<long long>(descriptorsDuring), stillOpen,
                qPrintable(seconds(alone, runs)), qPrintable(seconds(during, runs)), alone.failed + during.failed,
                2 * runs, rssBefore, rssDuring, rssAfter);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    quorvel::ignoreBrokenPipeSignal(); // as the program does
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString mode = arguments.value(0);
    if (mode == u"serve"_s)
        return serve(arguments.value(1) == u"accept"_s, arguments.value(2));
    if (mode == u"transfer"_s && arguments.size() == 3)
        return transfer(static_cast<quint16>(arguments[1].toUInt()), arguments[2].toLongLong());
    if (mode == u"info"_s && arguments.size() == 2)
        return info(static_cast<quint16>(arguments[1].toUInt()));
    if (mode == u"requests"_s && (arguments.size() == 5 || arguments.size() == 6))
        return requests(static_cast<quint16>(arguments[1].toUInt()), arguments[2].toInt(), arguments[3].toInt(),
                        arguments[4].toInt(), arguments.value(5, u"0"_s).toInt());
    if (mode == u"beacons"_s && arguments.size() == 4)
        return beacons(arguments[1], arguments[2].toInt(), arguments[3].toInt());
    if (mode == u"newdevices"_s && arguments.size() == 4)
        return newDevices(arguments[1], arguments[2].toInt(), arguments[3].toInt());
    if (mode == u"accepting"_s && arguments.size() == 2)
        return serve(true, {}, arguments[1]);
    if (mode == u"connections"_s && (arguments.size() == 8 || arguments.size() == 9))
        return connections(static_cast<quint16>(arguments[1].toUInt()), arguments[2].toLongLong(), arguments[3],
                           arguments[4], arguments[5].toInt(), arguments[6].toInt(), arguments[7].toInt(),
                           arguments.value(8) == u"get"_s);
    if (mode == u"waiting"_s && arguments.size() == 8)
        return bench::waitingFiles(static_cast<quint16>(arguments[1].toUInt()), arguments[2].toLongLong(),
                                   arguments[3].toInt(), arguments[4].toInt(), arguments[5].toInt(),
                                   arguments[6].toInt(), arguments[7].toInt());
    if (mode == u"soak"_s && arguments.size() == 7)
        return bench::soak(static_cast<quint16>(arguments[1].toUInt()), arguments[2].toLongLong(), arguments[3].toInt(),
                           arguments[4].toInt(), arguments[5].toInt(), arguments[6].toInt());
    std::fprintf(stderr, "usage: abuse-bench serve [accept [LOG_DIR]] | transfer PORT BYTES | info PORT | "
                         "requests PORT COUNT SECONDS FILES [NAME_LENGTH] | beacons PEER_PROGRAM RATE SECONDS | newdevices PEER_PROGRAM RATE SECONDS | "
                         "accepting SAVE_DIR | connections PORT SERVER_PID SENDER FILE COUNT ADDRESSES FIRST_HOST [get] | "
                         "waiting PORT SERVER_PID ADDRESSES FILES_PER_ADDRESS FILES_PER_REQUEST NAME_LENGTH RUNS | "
                         "soak PORT SERVER_PID SECONDS SAMPLE_SECONDS NORMAL_PER_SECOND FAILING_PER_SECOND\n");
    return 2;
}
