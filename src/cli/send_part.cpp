// One session of quorvel-send send, followed until every file of it has ended.

#include "cli/send_part.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringBuilder>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace quorvel::cli {

namespace {

// The files of one session so far.
struct Part
{
    QString sessionId;
    qsizetype files = 0;
    int completed = 0;
    int failed = 0;
    bool declined = false;
    // An upload of it has been seen, so the receiver took the request and every failure from
    // then on is a file's own. Until then failures are held: a request that fails fails all the
    // session's files at once, and those are told as one.
    bool started = false;
    QList<TransferItem> held;
    bool encryptionShown = false;

    // A refusal ends the part whatever the counters say. Otherwise each file must have ended: of 3
    // files, 2 completed and 1 failed is enough.
    bool finished() const { return declined || completed + failed >= files; }

    // The reason every file failed, when they all failed for one reason before anything was
    // uploaded: the request's failure. A lone file is told as itself.
    std::optional<QString> requestFailure() const
    {
        // held must still contain every file: once some have been printed on their own, one line
        // for all of them would repeat them.
        if (!finished() || declined || started || completed > 0 || files < 2 || held.size() != files)
            return std::nullopt;
        const std::optional<QString> &reason = held.first().error;
        for (const TransferItem &item : held) {
            if (item.error != reason)
                return std::nullopt;
        }
        // Reasons are compared as optionals, so items that all lack one agree too and end up here
        // with the substitute text.
        return reason.value_or(u"unknown error"_s);
    }
};

// The session's items in the snapshot: completed ones and those under way count for the
// progress, and a refusal or a first upload is noted.
void follow(SendProgress &progress, Part &part, const QList<TransferItem> &snapshot)
{
    const SendProgress::Seen seen = progress.follow(part.sessionId, snapshot, currentTimestamp());
    part.declined = part.declined || seen.declined;
    part.started = part.started || seen.started;
}

// The exchange empties held as it hands the items over, so calling this repeatedly prints each
// item once.
void printHeld(Console &console, Part &part)
{
    for (const TransferItem &item : std::exchange(part.held, {}))
        printFinishedFile(console, item, u"sent"_s);
}

void announce(Console &console, const RemoteDevice &device, const Part &part, qint64 bytes, PartNumber number)
{
    if (console.json()) {
        console.event("sending", {{"session", toUtf8(part.sessionId)}, {"to", toUtf8(device.name)},
                                  {"address", toUtf8(device.address)}, {"port", device.port},
                                  {"part", number.number}, {"parts", number.count},
                                  {"files", part.files}, {"total_bytes", bytes},
                                  {"secure", !device.tlsFingerprint.isEmpty()}});
        return;
    }
    const QString which = number.count > 1
                              ? QString(u", часть "_s % QString::number(number.number) % u" из "_s
                                        % QString::number(number.count))
                              : QString();
    console.line(u"Sending "_s % QString::number(part.files) % u" file(s), "_s % humanBytes(bytes) % u", to "_s
                 % Console::shown(device.name) % u" ("_s % device.address % u':' % QString::number(device.port) % u')'
                 % which % u"…"_s);
    if (device.tlsFingerprint.isEmpty())
        console.line(u"  Not encrypted: the receiver does not announce encryption."_s);
}

// Once the request went over TLS: the code of both keys, for the two people to compare.
void printEncryption(Console &console, const RemoteDevice &device, const Part &part, const Encryption &encryption)
{
    if (console.json()) {
        console.event("encrypted", {{"session", toUtf8(part.sessionId)}, {"secure", true},
                                    {"fingerprint", toUtf8(device.tlsFingerprint)}, {"code", toUtf8(encryption.code)}});
        return;
    }
    console.line(u"  Encrypted; code "_s % encryption.code % u" (the receiver shows the same one), key "_s
                 % device.tlsFingerprint);
}

// Changes no counters: the files it speaks for were already counted as failed one by one in
// sendPart.
void printRequestFailure(Console &console, const Part &part, PartNumber number, const QString &error)
{
    if (console.json()) {
        console.event("session_failed", {{"session", toUtf8(part.sessionId)}, {"part", number.number},
                                         {"parts", number.count}, {"files", part.files}, {"error", toUtf8(error)}});
        return;
    }
    console.line(u"failed    all "_s % QString::number(part.files) % u" file(s): "_s % Console::shown(error));
}

// Takes out of files those that are no longer files on the disk.
QList<OutgoingFile> takeVanished(QList<OutgoingFile> &files)
{
    QList<OutgoingFile> gone;
    files.removeIf([&gone](const OutgoingFile &file) {
        // A path that has since become a folder counts as gone too, since isFile() accepts only
        // files or links to them.
        if (QFileInfo(file.path).isFile())
            return false;
        gone.append(file);
        return true;
    });
    return gone;
}

// Builds a failed item for a file that never entered a session, so that it can be printed the same
// way as the others. It has no session id, as none was opened for it.
TransferItem vanishedItem(const OutgoingFile &file)
{
    TransferItem item;
    item.direction = TransferDirection::outgoing;
    item.meta.name = QFileInfo(file.path).fileName();
    item.meta.size = file.size;
    item.meta.rel = file.relativePath;
    item.status = TransferStatus::failed;
    item.error = u"Файл не найден на диске"_s;
    return item;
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

} // namespace

StartedPart startPart(CliRun &run, const RemoteDevice &device, QList<OutgoingFile> files, PartNumber number,
                      SendProgress &progress)
{
    AppController &controller = run.controller();
    Console &console = run.console();
    // A file gone since the folders were read would have no item in the session, which would
    // then never seem to end; with later parts that can be a while.
    for (const OutgoingFile &gone : takeVanished(files)) {
        ++progress.failed;
        printFinishedFile(console, vanishedItem(gone), u"sent"_s);
    }
    if (files.isEmpty())
        return {};
    const std::optional<QString> sessionId = controller.sendFilesTo(files, device);
    if (!sessionId) {
        console.error(u"could not start sending"_s);
        return StartedPart{{}, 0, PartEnd::notStarted};
    }
    Part part;
    part.sessionId = *sessionId;
    part.files = files.size();
    qint64 bytes = 0;
    for (const OutgoingFile &file : std::as_const(files))
        bytes += file.size;
    announce(console, device, part, bytes, number);
    return StartedPart{*sessionId, files.size(), PartEnd::finished};
}

QCoro::Task<PartEnd> sendPart(CliRun &run, RemoteDevice device, StartedPart started, PartNumber number,
                              SendProgress &progress, PartOverlap overlap)
{
    if (started.sessionId.isEmpty())
        co_return started.endWithoutFiles;
    AppController &controller = run.controller();
    Console &console = run.console();
    Part part;
    part.sessionId = started.sessionId;
    part.files = started.files;
    // The next part is asked for once half of this one is left: without a gap between
    // them, and without its files crowding out this one's.
    const qsizetype startNextAt = std::max<qsizetype>(1, part.files / 2);
    QList<TransferItem> ended = overlap.othersEnded ? std::exchange(*overlap.othersEnded, {}) : QList<TransferItem>();

    bool cancelling = false;
    QElapsedTimer sinceCancel;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (!part.finished()) {
        QCoro::Task<> waiting = run.nextEvent(200ms);
        co_await waiting;
        if (run.interrupted() && !cancelling) {
            cancelling = true;
            sinceCancel.start();
            cancelSession(controller, part.sessionId);
        }
        for (TransferItem &item : run.takeFinished())
            ended.append(std::move(item));
        for (const TransferItem &item : std::exchange(ended, {})) {
            if (item.direction != TransferDirection::outgoing)
                continue;
            if (item.sessionId != part.sessionId) {
                if (overlap.othersEnded)
                    overlap.othersEnded->append(item);
                continue;
            }
            if (item.status == TransferStatus::completed) {
                ++part.completed;
                ++progress.completed;
                progress.completedItem(item);
                part.started = true;
            } else {
                ++part.failed;
                ++progress.failed;
            }
            part.held.append(item);
            if (part.started)
                printHeld(console, part);
        }
        if (!part.encryptionShown) {
            for (const TransferItem &item : controller.transfers()) {
                if (item.sessionId == part.sessionId && item.encryption) {
                    printEncryption(console, device, part, *item.encryption);
                    part.encryptionShown = true;
                    break;
                }
            }
        }
        follow(progress, part, controller.transfers());
        if (part.started)
            printHeld(console, part);
        if (overlap.startNext && part.started && !cancelling && !run.interrupted()
            && part.files - part.completed - part.failed <= startNextAt)
            std::exchange(overlap.startNext, {})();
        if (cancelling && sinceCancel.elapsed() > 5000)
            break;
        if (console.json() && sinceProgress.elapsed() >= 500) {
            sinceProgress.restart();
            console.event("progress", {{"bytes", progress.sentBytes()}, {"total_bytes", progress.totalBytes},
                                       {"files_done", progress.completed + progress.failed},
                                       {"files", progress.files}, {"speed", progress.bytesPerSecond}});
        } else if (!console.json()) {
            console.status(progress.line());
        }
    }

    const std::optional<QString> requestFailure = part.requestFailure();
    if (requestFailure)
        printRequestFailure(console, part, number, *requestFailure);
    else
        printHeld(console, part);
    // Asked for only after this one was taken, as the parts always were.
    if (overlap.startNext && !cancelling && part.started && !part.declined)
        std::exchange(overlap.startNext, {})();
    co_return cancelling ? PartEnd::interrupted
              : part.declined ? PartEnd::declined
              : requestFailure ? PartEnd::failedWhole
                               : PartEnd::finished;
}

} // namespace quorvel::cli
