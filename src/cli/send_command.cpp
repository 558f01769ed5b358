// quorvel-send send: sends files and folders to one peer and reports how it went. A set larger
// than one session takes goes as several, one after another, each asked for on its own.

#include "cli/cli_run.h"
#include "cli/peer_target.h"
#include "cli/send_part.h"
#include "core/discovery/discovery_service.h"

#include <QElapsedTimer>
#include <QStringBuilder>

#include <limits>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace quorvel::cli {

namespace {

constexpr int exitCompleted = 0;
constexpr int exitFailed = 1;
constexpr int exitDeclined = 2;
constexpr int exitUnknownPeer = 2; // none, or more than one, answers to the name
constexpr int exitInterrupted = 130;

// Every copy announces itself this often, and a name is settled only after a whole round of
// it: a second device claiming the same name or identifier must be heard before anything is
// sent, whichever of the two answered first.
const std::chrono::milliseconds announceRound = DiscoveryTimings().announceInterval + 500ms;

// The devices that peer names: waits up to lookFor for one to be heard, and until a whole
// announce round has passed for any others.
QCoro::Task<QList<RemoteDevice>> lookUp(CliRun &run, QString peer, std::chrono::milliseconds lookFor)
{
    if (std::optional<RemoteDevice> device = deviceAtAddress(peer)) {
        QCoro::Task<RemoteDevice> asking = describedAt(*device, run.controller().selfId());
        QList<RemoteDevice> described;
        described.append(co_await asking);
        co_return described;
    }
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

QCoro::Task<int> stopWith(CliRun &run, int code)
{
    QCoro::Task<> stopping = run.stop();
    co_await stopping;
    co_return code;
}

} // namespace

QCoro::Task<int> sendCommand(CliRun &run, QString peer, QStringList paths, std::chrono::milliseconds lookFor,
                             qsizetype partFiles)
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

    // Every file given is sent: the window's limit of one send is for a queue a person looks
    // through, and here the set goes in as many parts as it needs.
    QCoro::Task<> adding = controller.addFiles(paths, std::numeric_limits<qsizetype>::max());
    co_await adding;
    const QList<OutgoingFile> files = controller.selectedFiles();
    controller.clearSelection();
    SendProgress progress;
    progress.files = files.size();
    for (const OutgoingFile &file : files)
        progress.totalBytes += file.size;
    if (files.isEmpty()) {
        console.error(u"nothing to send: the paths hold no files that can be sent"_s);
        QCoro::Task<int> stopping = stopWith(run, exitFailed);
        co_return co_await stopping;
    }
    const qsizetype size = partFiles;
    const auto parts = static_cast<int>((files.size() + size - 1) / size);
    if (parts > 1 && !console.json()) {
        console.line(QString::number(files.size()) % u" file(s), "_s % humanBytes(progress.totalBytes) % u", go in "_s
                     % QString::number(parts) % u" parts of at most "_s % QString::number(size) % u", each asked for."_s);
    }

    PartEnd end = PartEnd::finished;
    const auto filesOf = [&files, size](int number) { return files.mid((number - 1) * size, size); };
    std::optional<StartedPart> next; // asked for while the part before it still went
    QList<TransferItem> othersEnded;
    for (int number = 1; number <= parts && end == PartEnd::finished; ++number) {
        if (run.interrupted()) {
            end = PartEnd::interrupted;
            break;
        }
        const StartedPart started = next ? *std::exchange(next, std::nullopt)
                                         : startPart(run, device, filesOf(number), {number, parts}, progress);
        PartOverlap overlap{{}, &othersEnded};
        if (number < parts) {
            overlap.startNext = [&run, &device, &filesOf, &next, &progress, number, parts] {
                next = startPart(run, device, filesOf(number + 1), {number + 1, parts}, progress);
            };
        }
        QCoro::Task<PartEnd> sending = sendPart(run, device, started, {number, parts}, progress, overlap);
        end = co_await sending;
    }
    // A part asked for early whose turn never came: the send stopped before it.
    if (next && !next->sessionId.isEmpty()) {
        for (const TransferItem &item : controller.transfers()) {
            if (item.sessionId == next->sessionId && item.direction == TransferDirection::outgoing) {
                controller.cancelTransfer(item);
                break;
            }
        }
    }

    const int code = end == PartEnd::interrupted ? exitInterrupted
                     : end == PartEnd::declined ? exitDeclined
                     : progress.completed == progress.files ? exitCompleted
                                                            : exitFailed;
    const char *outcome = code == exitCompleted ? "completed"
                          : code == exitDeclined ? "declined"
                          : code == exitInterrupted ? "cancelled"
                                                    : "failed";
    const qsizetype notOffered = progress.files - progress.completed - progress.failed;
    if (console.json()) {
        console.event("done", {{"status", outcome}, {"completed", progress.completed}, {"failed", progress.failed},
                               {"not_sent", notOffered}, {"files", progress.files}, {"exit_code", code}});
    } else {
        console.line(u"Done: "_s % QString::fromLatin1(outcome) % u", "_s % QString::number(progress.completed) % u" of "_s
                     % QString::number(progress.files) % u" file(s) sent"_s
                     % (notOffered > 0 ? QString(u", "_s % QString::number(notOffered) % u" not offered."_s) : u"."_s));
    }
    QCoro::Task<int> stopping = stopWith(run, code);
    co_return co_await stopping;
}

} // namespace quorvel::cli
