// quorvel-send send: sends files and folders to one peer and reports how it went.

#include "cli/cli_run.h"
#include "cli/peer_target.h"
#include "core/discovery/discovery_service.h"

#include <QElapsedTimer>
#include <QSet>
#include <QStringBuilder>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace quorvel::cli {

namespace {

constexpr int exitCompleted = 0;
constexpr int exitFailed = 1;
constexpr int exitDeclined = 2;
constexpr int exitUnknownPeer = 2; // none, or more than one, answers to the name
constexpr int exitInterrupted = 130;

// Where one outgoing session stands, from the files that finished and the latest snapshot.
struct Progress
{
    qsizetype files = 0;
    qint64 totalBytes = 0;
    int completed = 0;
    int failed = 0;
    QSet<QString> done;  // completed items, whether seen finished or in a snapshot first
    qint64 doneBytes = 0;
    bool declined = false;
    qint64 currentBytes = 0;
    double bytesPerSecond = 0;
    QString currentName;

    bool finished() const { return declined || completed + failed >= files; }
    void completedItem(const TransferItem &item)
    {
        if (!done.contains(item.id)) {
            done.insert(item.id);
            doneBytes += item.meta.size;
        }
    }
    qint64 sentBytes() const { return doneBytes + currentBytes; }
};

QString clock(qint64 seconds)
{
    return QString::number(seconds / 60) % u':' % QString::number(seconds % 60).rightJustified(2, u'0');
}

QString progressBar(const Progress &progress)
{
    constexpr int width = 24;
    const double share = progress.totalBytes > 0 ? static_cast<double>(progress.sentBytes()) / progress.totalBytes : 0;
    const int filled = static_cast<int>(share * width);
    QString text = u'[' % QString(filled, u'#') % QString(width - filled, u'-') % u"] "_s
                   % QString::number(static_cast<int>(share * 100)).rightJustified(3) % u"%  "_s
                   % QString::number(progress.completed + progress.failed) % u'/' % QString::number(progress.files);
    if (progress.bytesPerSecond > 0) {
        const auto remaining = static_cast<qint64>(
            static_cast<double>(progress.totalBytes - progress.sentBytes()) / progress.bytesPerSecond);
        text += u"  "_s % humanBytes(static_cast<qint64>(progress.bytesPerSecond)) % u"/s  ETA "_s % clock(remaining);
    }
    if (!progress.currentName.isEmpty())
        text += u"  "_s % Console::shown(progress.currentName);
    return text;
}

// Every copy announces itself this often, and a name is settled only after a whole round of
// it: a second device claiming the same name or identifier must be heard before anything is
// sent, whichever of the two answered first.
const std::chrono::milliseconds announceRound = DiscoveryTimings().announceInterval + 500ms;

// The devices that peer names: waits up to lookFor for one to be heard, and until a whole
// announce round has passed for any others.
QCoro::Task<QList<RemoteDevice>> lookUp(CliRun &run, QString peer, std::chrono::milliseconds lookFor)
{
    if (std::optional<RemoteDevice> device = deviceAtAddress(peer))
        co_return QList<RemoteDevice>{*device};
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QList<RemoteDevice> named = devicesNamed(run.controller().devices(), peer);
        const auto until = named.isEmpty() ? lookFor : std::min(lookFor, announceRound);
        const auto left = until - std::chrono::milliseconds(clock.elapsed());
        if (run.interrupted())
            co_return QList<RemoteDevice>{};
        if (left <= 0ms)
            co_return named;
        QCoro::Task<> waiting = run.nextEvent(left);
        co_await waiting;
    }
}

// Refuses to choose among several devices that answer to one name or identifier.
void reportAmbiguous(Console &console, const QString &peer, const QList<RemoteDevice> &devices)
{
    QStringList places;
    Json listed = Json::array();
    for (const RemoteDevice &device : devices) {
        places.append(device.address % u':' % QString::number(device.port) % u" ("_s % Console::shown(device.name)
                      % u", id "_s % Console::shown(device.id) % u')');
        listed.push_back({{"id", toUtf8(device.id)}, {"name", toUtf8(device.name)},
                          {"address", toUtf8(device.address)}, {"port", device.port}});
    }
    if (console.json())
        console.event("ambiguous", {{"peer", toUtf8(peer)}, {"devices", std::move(listed)}});
    console.error(u'"' % Console::shown(peer) % u"\" is claimed from "_s % QString::number(devices.size())
                  % u" places: "_s % places.join(u", "_s)
                  % u". Nothing was sent; give the one you mean as --to ADDRESS[:PORT]."_s);
}

void follow(Progress &progress, const QList<TransferItem> &snapshot, const QString &sessionId)
{
    progress.currentBytes = 0;
    progress.bytesPerSecond = 0;
    progress.currentName.clear();
    for (const TransferItem &item : snapshot) {
        if (item.sessionId != sessionId || item.direction != TransferDirection::outgoing)
            continue;
        if (item.status == TransferStatus::declined)
            progress.declined = true;
        if (item.status == TransferStatus::completed)
            progress.completedItem(item);
        if (item.status == TransferStatus::inProgress) {
            progress.currentBytes = item.bytesTransferred;
            progress.bytesPerSecond = item.bytesPerSecond;
            progress.currentName = item.meta.rel.value_or(item.meta.name);
        }
    }
}

void cancelSession(AppController &controller, const QString &sessionId)
{
    for (const TransferItem &item : controller.transfers()) {
        if (item.sessionId == sessionId && item.direction == TransferDirection::outgoing) {
            controller.cancelTransfer(item); // cancels the whole session
            return;
        }
    }
}

QCoro::Task<int> stopWith(CliRun &run, int code)
{
    QCoro::Task<> stopping = run.stop();
    co_await stopping;
    co_return code;
}

} // namespace

QCoro::Task<int> sendCommand(CliRun &run, QString peer, QStringList paths, std::chrono::milliseconds lookFor)
{
    AppController &controller = run.controller();
    Console &console = run.console();
    QCoro::Task<QList<RemoteDevice>> looking = lookUp(run, peer, lookFor);
    const QList<RemoteDevice> named = co_await looking;
    if (named.size() != 1) {
        if (named.size() > 1)
            reportAmbiguous(console, peer, named);
        else if (!run.interrupted())
            console.error(u"no such device: "_s % Console::shown(peer));
        QCoro::Task<int> stopping = stopWith(run, run.interrupted() ? exitInterrupted : exitUnknownPeer);
        co_return co_await stopping;
    }
    const RemoteDevice device = named.first();

    QCoro::Task<> adding = controller.addFiles(paths);
    co_await adding;
    Progress progress;
    for (const OutgoingFile &file : controller.selectedFiles()) {
        ++progress.files;
        progress.totalBytes += file.size;
    }
    if (progress.files == 0) {
        console.error(u"nothing to send: the paths hold no files that can be sent"_s);
        QCoro::Task<int> stopping = stopWith(run, exitFailed);
        co_return co_await stopping;
    }
    const std::optional<QString> sessionId = controller.sendSelectionTo(device);
    if (!sessionId) {
        console.error(u"could not start sending"_s);
        QCoro::Task<int> stopping = stopWith(run, exitFailed);
        co_return co_await stopping;
    }
    if (console.json()) {
        console.event("sending", {{"session", toUtf8(*sessionId)}, {"to", toUtf8(device.name)},
                                  {"address", toUtf8(device.address)}, {"port", device.port},
                                  {"files", progress.files}, {"total_bytes", progress.totalBytes}});
    } else {
        console.line(u"Sending "_s % QString::number(progress.files) % u" file(s), "_s % humanBytes(progress.totalBytes)
                     % u", to "_s % Console::shown(device.name) % u" ("_s % device.address % u':'
                     % QString::number(device.port) % u")…"_s);
    }

    bool cancelling = false;
    QElapsedTimer sinceCancel;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (!progress.finished()) {
        QCoro::Task<> waiting = run.nextEvent(200ms);
        co_await waiting;
        if (run.interrupted() && !cancelling) {
            cancelling = true;
            sinceCancel.start();
            cancelSession(controller, *sessionId);
        }
        for (const TransferItem &item : run.takeFinished()) {
            if (item.sessionId != *sessionId || item.direction != TransferDirection::outgoing)
                continue;
            printFinishedFile(console, item, u"sent"_s);
            if (item.status == TransferStatus::completed) {
                ++progress.completed;
                progress.completedItem(item);
            } else {
                ++progress.failed;
            }
        }
        follow(progress, controller.transfers(), *sessionId);
        if (cancelling && sinceCancel.elapsed() > 5000)
            break;
        if (console.json() && sinceProgress.elapsed() >= 500) {
            sinceProgress.restart();
            console.event("progress", {{"bytes", progress.sentBytes()}, {"total_bytes", progress.totalBytes},
                                       {"files_done", progress.completed + progress.failed},
                                       {"files", progress.files}, {"speed", progress.bytesPerSecond}});
        } else if (!console.json()) {
            console.status(progressBar(progress));
        }
    }

    const int code = cancelling ? exitInterrupted
                     : progress.declined ? exitDeclined
                     : progress.completed == progress.files ? exitCompleted
                                                             : exitFailed;
    const char *outcome = code == exitCompleted ? "completed"
                          : code == exitDeclined ? "declined"
                          : code == exitInterrupted ? "cancelled"
                                                    : "failed";
    if (console.json()) {
        console.event("done", {{"status", outcome}, {"completed", progress.completed}, {"failed", progress.failed},
                               {"files", progress.files}, {"exit_code", code}});
    } else {
        console.line(u"Done: "_s % QString::fromLatin1(outcome) % u", "_s % QString::number(progress.completed) % u" of "_s
                     % QString::number(progress.files) % u" file(s) sent."_s);
    }
    QCoro::Task<int> stopping = stopWith(run, code);
    co_return co_await stopping;
}

} // namespace quorvel::cli
