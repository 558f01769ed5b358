/*
 * Measures how a receiving server bears sessions that are announced and then never finished, by
 * acting as many senders over plain blocking sockets. A session goes as one transfer request
 * followed by one connection per upload, and the address each socket is bound to decides which
 * neighbour the server sees. Both measurements time ordinary sessions through timedSession and
 * read the server's processor time and memory from outside by its process id. Results leave as
 * markdown rows on standard output.
 */
#include "waiting_sessions.h"

#include "core/models/transfer.h"
#include "core/protocol/transfer_protocol.h"
#include "netlab/net_lab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTcpSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace quorvel::bench {

namespace {

QHostAddress loopbackHost(int host)
{
    return QHostAddress(u"127.0.0."_s + QString::number(host));
}

QByteArray transferRequest(const QString &sessionId, const QList<FileMeta> &files)
{
    const QByteArray body = protocol::transferRequestBody(sessionId, u"bench"_s, u"Bench"_s, files);
    return "POST /api/transfer-request HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Only the head is built here. The caller appends the body, and cutUpload appends less than the
// announced length on purpose.
QByteArray uploadHead(const QString &sessionId, const QString &fileId, qint64 bytes)
{
    return "POST /api/upload?" + protocol::uploadQuery(sessionId, fileId) + " HTTP/1.1\r\nContent-Length: "
           + QByteArray::number(bytes) + "\r\n\r\n";
}

// Names are those of the session, so that no stored file takes a name already taken: the cost
// of finding a free name among many equal ones is not what is measured here.
QList<FileMeta> listedFiles(const QString &sessionId, int count, qint64 bytes)
{
    QList<FileMeta> files;
    files.reserve(count);
    // The ids f0, f1 and so on are a contract: timedSession and soak rebuild them by hand when
    // they upload.
    for (int i = 0; i < count; ++i)
        files.append(FileMeta{u"f"_s + QString::number(i), sessionId + u'-' + QString::number(i) + u".bin"_s, bytes,
                              u"application/octet-stream"_s, std::nullopt});
    return files;
}

// A request that lists files and is answered accepted, from `from`.
bool listAccepted(const QHostAddress &from, quint16 port, const QString &sessionId, const QList<FileMeta> &files)
{
    // The match is on the exact text, so a space after the colon in the server's JSON would count
    // as a refusal. An empty answer from a failed connection or a timeout counts as one too.
    return exchange(from, port, transferRequest(sessionId, files), 120'000).contains("\"accepted\":true");
}

// Writes the head and `sent` bytes of a body of `bytes`, then drops the connection: a sender
// that died in the middle of the file.
void cutUpload(const QHostAddress &from, quint16 port, const QString &sessionId, const QString &fileId, qint64 bytes,
               qint64 sent)
{
    QTcpSocket socket;
    // Binding before connecting is what sets the source address; otherwise the system would choose
    // one and all neighbours would look alike.
    socket.bind(from);
    socket.connectToHost(u"127.0.0.1"_s, port);
    if (!socket.waitForConnected(5000))
        return;
    socket.write(uploadHead(sessionId, fileId, bytes) + QByteArray(sent, 'c'));
    socket.waitForBytesWritten(5000);
    // abort closes at once and discards whatever is still buffered, whereas disconnectFromHost
    // would first try to send it.
    socket.abort();
}

// The times are in milliseconds and cover successful sessions only; count leaves out the failed
// ones.
struct Times
{
    double median = 0;
    double worst = 0;
    int failed = 0;
    qsizetype count = 0;
};

Times summarise(std::vector<double> times, int failed)
{
    Times result;
    result.failed = failed;
    result.count = static_cast<qsizetype>(times.size());
    if (times.empty())
        return result;
    std::sort(times.begin(), times.end());
    // For an even count this is the upper of the two middle values: with 4 times it takes index 2,
    // the third smallest.
    result.median = times[times.size() / 2];
    result.worst = times.back();
    return result;
}

Times timeSessions(quint16 port, qint64 bytes, int runs)
{
    std::vector<double> times;
    int failed = 0;
    for (int i = 0; i < runs; ++i) {
        if (const std::optional<double> ms = timedSession(port, bytes))
            times.push_back(*ms);
        else
            ++failed;
    }
    return summarise(std::move(times), failed);
}

QString describe(const Times &times)
{
    if (times.count == 0)
        return u"failed"_s;
    QString text = QString::number(times.median, 'f', 1) + u" / "_s + QString::number(times.worst, 'f', 1);
    if (times.failed > 0)
        text += u" (%1 failed)"_s.arg(times.failed);
    return text;
}

// A figure of /proc/PID/status given in kB ("VmRSS:", "VmHWM:"), in MiB.
double statusMib(qint64 pid, const QByteArray &field)
{
    QFile status(u"/proc/"_s + QString::number(pid) + u"/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // A line such as "VmRSS: 51200 kB" loses its field name, is trimmed and cut at the space, and
    // 51200 / 1024 gives 50. A result of 0 means the file or the field could not be read.
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toDouble() / 1024;
    }
    return 0;
}

double peakMib(qint64 pid)
{
    // The kernel keeps this as a high-water mark, so it also covers what the process used before
    // the flood.
    return statusMib(pid, "VmHWM:");
}

// Waits until the process has used less than 2 % of a core over half a second, at most 20 s:
// the figures after a flood are those of a server that has taken it in.
void waitUntilQuiet(qint64 pid)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20'000) {
        const double before = lab::cpuSecondsOf(pid);
        QThread::msleep(500);
        // 0.01 s of processor time in a 0.5 s sleep is the 2 % limit. The 20 s are checked only
        // between sleeps, so the last round may run slightly past them.
        if (lab::cpuSecondsOf(pid) - before < 0.01)
            return;
    }
}

} // namespace

QByteArray exchange(const QHostAddress &from, quint16 port, const QByteArray &request, int limitMs)
{
    QTcpSocket socket;
    socket.bind(from);
    socket.connectToHost(u"127.0.0.1"_s, port);
    if (!socket.waitForConnected(limitMs))
        return {};
    socket.write(request);
    QByteArray answer;
    // The limit applies to each wait and not to the whole answer, so an answer arriving in pieces
    // can take longer in total. The loop also ends when the server closes the connection.
    while (socket.waitForReadyRead(limitMs)) {
        answer += socket.readAll();
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        // The search runs on a lowercased copy because header names may come in any case; offsets
        // stay valid for the original.
        const qsizetype lengthAt = answer.toLower().indexOf("content-length: ");
        if (headEnd > 0 && lengthAt > 0) {
            // 16 is the length of "content-length: ". With the header at 17 and its line end at
            // 35, 35 - 17 - 16 leaves the 2 digits of the number.
            const qsizetype length = answer.mid(lengthAt + 16, answer.indexOf('\r', lengthAt) - lengthAt - 16).toLongLong();
            if (answer.size() >= headEnd + 4 + length)
                break;
        }
    }
    return answer;
}

std::optional<double> timedSession(quint16 port, qint64 bytes, int files)
{
    // The counter keeps session ids distinct within a run, and the process id keeps them distinct
    // between runs against the same server. It is not synchronised, so sessions must be started
    // from one thread.
    static int sessions = 0;
    QElapsedTimer clock;
    clock.start();
    const QString sessionId = u"normal-%1-%2"_s.arg(QCoreApplication::applicationPid()).arg(++sessions);
    // Host 2 lies outside the ranges used for waiting and failing senders, so ordinary sessions
    // come from a neighbour with no abandoned files of its own.
    const QHostAddress from = loopbackHost(2);
    if (!listAccepted(from, port, sessionId, listedFiles(sessionId, files, bytes)))
        return std::nullopt;
    for (int i = 0; i < files; ++i) {
        const QByteArray answer =
            exchange(from, port, uploadHead(sessionId, u"f"_s + QString::number(i), bytes) + QByteArray(bytes, 'n'));
        if (!answer.startsWith("HTTP/1.1 200"))
            return std::nullopt;
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

double residentMib(qint64 pid)
{
    return statusMib(pid, "VmRSS:");
}

int waitingFiles(quint16 port, qint64 server, int addresses, int filesPerAddress, int filesPerRequest,
                 int nameLength, int runs)
{
    constexpr qint64 smallBytes = 300'000;
    // Read before the idle sessions run, so the growth printed at the end includes anything those
    // sessions left behind.
    const double idleMib = residentMib(server);
    const Times idle = timeSessions(port, smallBytes, runs);

    QElapsedTimer clock;
    clock.start();
    const double cpuBefore = lab::cpuSecondsOf(server);
    QList<FileMeta> files = listedFiles(u"waiting"_s, filesPerRequest, 1000);
    // Padding goes on the left and never shortens: "waiting-0.bin" has 13 characters already, so a
    // smaller nameLength changes nothing.
    for (FileMeta &file : files)
        file.name = file.name.rightJustified(nameLength, u'n');
    int refused = 0;
    for (int address = 1; address <= addresses; ++address) {
        // With 250 files per address and 100 per request, the requests list 100, 100 and 50.
        // filesPerRequest must be positive, or listed never advances.
        for (int listed = 0, request = 0; listed < filesPerAddress; listed += filesPerRequest, ++request) {
            const QList<FileMeta> these = files.mid(0, std::min(filesPerRequest, filesPerAddress - listed));
            if (!listAccepted(loopbackHost(20 + address), port, u"waiting-%1-%2"_s.arg(address).arg(request), these))
                ++refused;
        }
    }
    // Taken before waiting for quiet, so the time and processor figures cover the listing alone.
    const double floodSeconds = static_cast<double>(clock.elapsed()) / 1000;
    const double floodCpu = lab::cpuSecondsOf(server) - cpuBefore;
    waitUntilQuiet(server);
    const double rightAfterMib = residentMib(server);
    QThread::sleep(3); // what forgotten lists leave in the allocator is given back a moment later
    const double settledMib = residentMib(server);
    const Times after = timeSessions(port, smallBytes, runs);

    std::printf("| accepted files never sent | listing them took (s) | server CPU meanwhile (s) "
                "| server RSS right after / 3 s later (MiB) | peak (MiB) | 300 KB session, median / worst of %d (ms) "
                "|\n|---|---|---|---|---|---|\n", runs);
    std::printf("| none (idle) | — | — | %.1f | — | %s |\n", idleMib, qPrintable(describe(idle)));
    const QString refusedText = refused > 0 ? u", %1 requests not accepted"_s.arg(refused) : QString();
    std::printf("| %d addresses × %d in requests of %d, names of %d chars%s | %.1f | %.1f | %.1f / %.1f (%+.1f) | %.1f "
                "| %s |\n",
                addresses, filesPerAddress, filesPerRequest, std::max(nameLength, 15), qPrintable(refusedText),
                floodSeconds, floodCpu, rightAfterMib, settledMib, settledMib - idleMib, peakMib(server),
                qPrintable(describe(after)));
    return 0;
}

int soak(quint16 port, qint64 server, int seconds, int sampleSeconds, int normalPerSecond, int failingPerSecond)
{
    constexpr int failingFiles = 100;
    constexpr qint64 failingBytes = 4096;
    constexpr qint64 normalBytes = 16 * 1024;
    const int perSecond = normalPerSecond + failingPerSecond;

    std::printf("| soak: %d ordinary and %d failing sessions a second | server CPU (share of a core) "
                "| server CPU per session (ms) | server RSS (MiB) | ordinary sessions | their median / worst (ms) "
                "| failing sessions |\n|---|---|---|---|---|---|---|\n",
                normalPerSecond, failingPerSecond);
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    // The step count runs on across samples, which keeps the schedule tied to the start of the
    // soak. The sum of both rates must be above zero, since it is used as a divisor.
    qint64 step = 0;
    int failingSessions = 0;
    // Only whole samples are run: 25 seconds in samples of 10 give rows at 10 and 20.
    for (int sample = sampleSeconds; sample <= seconds; sample += sampleSeconds) {
        const double cpuBefore = lab::cpuSecondsOf(server);
        const qint64 sampleStart = clock.elapsed();
        std::vector<double> times;
        int failed = 0;
        int failingBegun = 0;
        while (clock.elapsed() < sample * qint64(1000)) {
            // Evenly spread; when a session takes longer than its place, the next one follows at once.
            const qint64 due = step * 1000 / perSecond;
            if (clock.elapsed() < due) {
                // Sleeps are capped at 50 ms so that the end of the sample is noticed soon, even
                // when the next session is far off.
                QThread::msleep(static_cast<unsigned long>(std::min<qint64>(due - clock.elapsed(), 50)));
                continue;
            }
            // With 4 ordinary and 1 failing a second, remainders 0 to 3 are ordinary and 4 is
            // failing. The step is used up even if the session fails.
            if (step++ % perSecond < normalPerSecond) {
                if (const std::optional<double> ms = timedSession(port, normalBytes, 2))
                    times.push_back(*ms);
                else
                    ++failed;
                continue;
            }
            const QHostAddress from = loopbackHost(40 + failingSessions % 8);
            const QString sessionId = u"failing-%1"_s.arg(++failingSessions);
            ++failingBegun;
            if (!listAccepted(from, port, sessionId, listedFiles(sessionId, failingFiles, failingBytes)))
                continue;
            exchange(from, port, uploadHead(sessionId, u"f0"_s, failingBytes) + QByteArray(failingBytes, 'f'));
            // 1024 of the 4096 announced bytes are sent. The upload of f0 before it is complete,
            // and the other 98 files are never started.
            cutUpload(from, port, sessionId, u"f1"_s, failingBytes, failingBytes / 4);
        }
        // The measured span is used because a session begun just before the sample's end runs past
        // it.
        const double span = static_cast<double>(clock.elapsed() - sampleStart) / 1000;
        const double cpu = lab::cpuSecondsOf(server) - cpuBefore;
        const Times ordinary = summarise(std::move(times), failed);
        // The sessions a span holds fall when the server slows down, so its CPU share alone
        // understates how much dearer each session became.
        const qsizetype sessions = ordinary.count + failed + failingBegun;
        std::printf("| %d s | %.3f | %.1f | %.1f | %lld%s | %.1f / %.1f | %d |\n", sample, cpu / span,
                    sessions > 0 ? cpu * 1000 / static_cast<double>(sessions) : 0.0, residentMib(server),
                    static_cast<long long>(ordinary.count),
                    failed > 0 ? qPrintable(u" (%1 failed)"_s.arg(failed)) : "", ordinary.median, ordinary.worst,
                    failingBegun);
        // Each row is pushed out at once, so progress shows even when the output goes to a file or
        // pipe.
        std::fflush(stdout);
    }
    return 0;
}

} // namespace quorvel::bench
