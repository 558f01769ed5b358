// quorvel-send share: serves the chosen files for download at a link until Ctrl+C or the time
// limit, and shows the link as a QR code.

#include "cli/cli_run.h"

#include "core/util/folder_scan.h"
#include "core/web/qr_code.h"
#include "core/web/share_links.h"
#include "core/web/share_server.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel::cli {

namespace {

// The list of links must not be empty: the first link is read in both branches, as the main
// address and as the text of the QR code, and the rest are listed as alternatives. With a single
// link, "urls" is an empty array.
void printShare(Console &console, const QStringList &links, const QList<web::SharedFile> &files, const QDateTime &until)
{
    if (console.json()) {
        Json urls = Json::array();
        for (const QString &link : links.mid(1))
            urls.push_back(toUtf8(link));
        Json listed = Json::array();
        for (const web::SharedFile &file : files)
            listed.push_back({{"name", toUtf8(file.shown)}, {"size", file.size}});
        // The JSON branch returns here, so none of the text lines below mix with the events.
        console.event("share", {{"url", toUtf8(links.first())}, {"urls", std::move(urls)}, {"files", std::move(listed)},
                                {"until", toUtf8(until.toString(Qt::ISODate))}});
        return;
    }
    qint64 total = 0;
    for (const web::SharedFile &file : files)
        total += file.size;
    console.line(u"Sharing "_s % QString::number(files.size()) % u" file(s), "_s % humanBytes(total) % u", until "_s
                 % until.toString(u"HH:mm"_s) % u". Open on a phone or computer on this network:"_s);
    console.line(u"  "_s % links.first());
    for (const QString &link : links.mid(1))
        console.line(u"  also "_s % link);
    // The hint about typing the link is for builds that cannot make codes at all; a build that
    // can, but got none for this link, prints nothing in its place.
    if (const std::optional<web::QrCode> code = web::qrCodeOf(links.first().toUtf8())) {
        for (const QString &line : web::qrTerminalLines(*code))
            console.line(line);
    } else if (!web::canMakeQrCodes()) {
        console.line(u"(This build shows no QR code: type the link in the browser.)"_s);
    }
    console.line(u"Ctrl+C stops sharing."_s);
}

// The byte count belongs to this one download and can differ from the file's size, as when only a
// range was asked for; JSON gives both numbers, the text line only the bytes.
void printDownload(Console &console, const web::SharedFile &file, qint64 bytes, bool whole, bool ranged, const QString &peer)
{
    if (console.json()) {
        console.event("download", {{"name", toUtf8(file.shown)}, {"size", file.size}, {"bytes", bytes},
                                   {"complete", whole}, {"range", ranged}, {"from", toUtf8(peer)}});
        return;
    }
    console.line((whole ? u"sent      "_s : u"broken    "_s) % Console::shown(file.shown) % u" ("_s % humanBytes(bytes)
                 % (ranged ? u" of a range"_s : QString()) % u") to "_s % peer);
}

} // namespace

QCoro::Task<int> shareCommand(Console &console, QStringList paths, std::chrono::minutes limit)
{
    QCoro::Task<FolderScan> scanning = collectFiles(paths, AppController::selectionLimit);
    const FolderScan scan = co_await scanning;
    if (scan.files.isEmpty()) {
        console.error(u"nothing to share: no readable file in what was given"_s);
        co_return 1;
    }
    const QList<web::SharedFile> files = web::sharedFiles(scan.files);
    web::ShareServer server(files);
    if (!server.listen(web::firstSharePort)) {
        console.error(u"could not listen on any port"_s);
        co_return 1;
    }
    // Wall-clock time, for display only. The loop below measures with the steady clock, so setting
    // the system clock does not change how long sharing lasts.
    const QDateTime until = QDateTime::currentDateTime().addSecs(std::chrono::seconds(limit).count());
    printShare(console, web::shareLinks(server.port(), server.linkPath()), files, until);

    // Declared after the server and so destroyed before it. As the context of both connections it
    // takes them down with it, and no late signal can reach the lambdas' captured locals.
    CoroutineWaker waker;
    InterruptWatcher interrupts;
    bool interrupted = false;
    QObject::connect(&interrupts, &InterruptWatcher::interrupted, &waker, [&] {
        interrupted = true;
        waker.wakeLater();
    });
    QObject::connect(&server, &web::ShareServer::downloadEnded, &waker,
                     [&](int index, qint64 bytes, bool whole, bool ranged, const QString &peer) {
                         // The index refers to the list the server was built from, so that list
                         // must keep its order while the server lives.
                         printDownload(console, files[index], bytes, whole, ranged, peer);
                     });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!interrupted) {
        // Computed anew on each pass, because a wait may end before its time. A limit of 10
        // minutes starts at 600000 ms, and a rest below one millisecond is cut to 0 and ends the
        // loop.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0))
            break;
        co_await waker.wait(left);
    }
    server.end();
    if (console.json())
        console.event("stopped", {{"reason", interrupted ? "interrupted" : "time"}});
    else
        console.line(interrupted ? u"Stopped sharing."_s : u"The time is up: stopped sharing."_s);
    co_return 0;
}

} // namespace quorvel::cli
