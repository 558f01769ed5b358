// Renders every section of the window, in the wide and the narrow layout, with realistic
// content, to PNG files (as root: the controller runs its real services on a private network
// of its own, with hand-driven peers):
//
//   render-screens FOLDER

#include "core/discovery/beacon.h"
#include "core/reporting/error_report_queue.h"
#include "core/reporting/error_reporter.h"
#include "core/security/device_key.h"
#include "core/security/fingerprint.h"
#include "netlab/net_lab.h"
#include "state/app_controller.h"
#include "state/app_settings.h"
#include "state/taskbar_alert.h"
#include "ui/screens/home_screen.h"
#include "ui/theme/app_theme.h"
#include "ui/views/forget_key_dialog.h"
#include "ui/widgets/incoming_request_dialog.h"
#include "ui/widgets/notice_strip.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// Runs a nested event loop for the given time, so timers, queued signals and socket traffic of
// this thread are handled meanwhile. A plain sleep would hold up the controller, the peers and the
// painting, which all live on this thread's loop.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Checks the condition between 10 ms spins and returns as soon as it holds. It is checked once
// more at the end, so the result tells how things stand on return. The calls in main() don't look
// at the result: a timeout just moves on to the next step.
bool waitFor(const std::function<bool()> &condition, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < ms)
        spin(10);
    return condition();
}

// Makes the missing parent folders first, because opening a file for writing does not create them.
// The content is filler built whole in memory, so keep sizes moderate.
void writeFile(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(size, 'x'));
}

// A peer heard through its beacons, from an address of its own.
struct FakePeer
{
    QUdpSocket socket;
    Beacon beacon;

    FakePeer(int host, const QString &id, const QString &name, const QString &os)
    {
        // The address has to be on the interface before the bind below, which needs a local one.
        // Being bound to it, the socket sends its beacons from there, so three peers in one
        // process are heard from three addresses.
        lab::run({u"ip"_s, u"addr"_s, u"add"_s, lab::NetLab::addressOf(host) + u"/24"_s, u"dev"_s, u"eth0"_s});
        // The port is shared because each fake peer binds the same one, on its own address.
        socket.bind(QHostAddress(lab::NetLab::addressOf(host)), 53318, QAbstractSocket::ShareAddress);
        beacon.id = id;
        beacon.name = name;
        beacon.port = 53317;
        beacon.os = os;
    }
    void announce() { socket.writeDatagram(beacon.encode(), QHostAddress::Broadcast, 53318); }
};

// A copy of ours on loopback, with a key of its own: it sends and receives over TLS.
struct SecurePeer
{
    // The id starts each file name, so several peers can use one folder and still have separate
    // keys, pins and received files. No handler for incoming requests is connected here: a request
    // sent to such a peer stays unanswered.
    SecurePeer(const QTemporaryDir &dir, const QString &id, const QString &name)
        : key(DeviceKey::loadOrCreate(dir.filePath(id + u"-key.pem"_s), dir.filePath(id + u"-cert.pem"_s)))
        , pins(dir.filePath(id + u"-pins.json"_s))
        , service(name, id, TransferServiceOptions{.security = {key.tlsConfiguration(), key.fingerprint(), &pins}})
    {
        service.setSaveDirectory(dir.filePath(id + u"-received"_s));
        port = service.start();
    }
    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The service is given the key's fingerprint and a pointer to the pins, so both must
    // come before it and outlive it.
    DeviceKey key;
    KeyPins pins;
    TransferService service;
    quint16 port = 0;
};

void saveShot(QWidget *widget, const QString &folder, const QString &name)
{
    const QString path = QDir(folder).filePath(name + u".png"_s);
    widget->grab().save(path);
    std::printf("%s\n", qPrintable(path));
}

} // namespace

int main(int argc, char *argv[])
{
    // Set before the application object exists, since Qt picks its platform plugin while
    // constructing it. Widgets are then drawn in memory and no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Checked after QApplication is built, because it takes Qt's own options out of argc and argv;
    // what remains is the folder.
    if (argc < 2) {
        std::fprintf(stderr, "usage: render-screens FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    buildAppTheme(app);

    lab::NetLab lab;
    lab.joinSelf(1);
    // Holds the settings, keys, pins, history and sample files, and is deleted with its content at
    // the end. It is declared ahead of the objects that use those files, so it outlives them.
    QTemporaryDir dir;
    qputenv("QUORVEL_DEVICE_NAME", "Рабочий ноутбук");
    AppSettings settings(dir.filePath(u"settings.ini"_s));
    settings.load();
    settings.setSaveDirectory(dir.filePath(u"Загрузки/QuorvelSend"_s));
    ErrorReportQueue queue(dir.filePath(u"reports.jsonl"_s));
    ErrorReporter reporter(u"device"_s, false, queue, nullptr);
    TaskbarAlert alert;
    const DeviceKey key = DeviceKey::loadOrCreate(dir.filePath(u"key.pem"_s), dir.filePath(u"cert.pem"_s));
    KeyPins pins(dir.filePath(u"pins.json"_s));
    ControllerOptions options;
    // The controller gets a pointer to these pins, so a key pinned later in main() counts for its
    // next request as well. The same options also build the second controller at the end, which
    // therefore finds the same key, pins and history file.
    options.transfer.security = {key.tlsConfiguration(), key.fingerprint(), &pins};
    options.answerDelay = std::chrono::milliseconds(100);
    options.historyFile = dir.filePath(u"history.json"_s);
    // Held by pointer so that this controller can be destroyed before its successor is made, while
    // the settings, pins and alert they share stay alive.
    auto run = std::make_unique<AppController>(reporter, settings, alert, options);
    AppController &controller = *run;
    controller.init();

    FakePeer anna(2, u"anna"_s, u"Ноутбук Ани"_s, u"macos"_s);
    FakePeer office(3, u"office"_s, u"Офис-ПК"_s, u"windows"_s);
    FakePeer pixel(4, u"pixel"_s, u"Pixel 8"_s, u"android"_s);
    // Must be set before the first announcement, because announce() encodes the beacon as it
    // stands at that moment.
    anna.beacon.capabilities.tlsFingerprint = u"3f9a0c41d27be865"_s; // a copy of ours, as its beacon says
    for (FakePeer *peer : {&anna, &office, &pixel})
        peer->announce();
    waitFor([&] { return controller.devices().size() == 3; }, 3000);

    // History: six finished transfers, sent by a second service on loopback and received.
    const QString out = dir.filePath(u"out"_s);
    for (const QString &name : {u"отчёт.pdf"_s, u"смета.xlsx"_s, u"IMG_2041.jpg"_s, u"видео.mp4"_s, u"архив.zip"_s,
                                u"заметки.txt"_s})
        writeFile(out + u'/' + name, 180'000);
    TransferService peerService(u"Ноутбук Ани"_s, u"anna"_s);
    peerService.setSaveDirectory(dir.filePath(u"peer-inbox"_s));
    const quint16 peerPort = peerService.start();
    QObject::connect(&peerService, &TransferService::incomingRequest, &peerService,
                     [&peerService](const IncomingTransferSession &session) {
                         // Declines the archive and accepts the rest: of the three files the
                         // controller sends below, смета.xlsx and заметки.txt go through and
                         // архив.zip is refused, which gives the history a different outcome to
                         // show.
                         peerService.respondToIncoming(session.ticket, !session.files.first().name.endsWith(u".zip"_s));
                     },
                     Qt::QueuedConnection);
    const RemoteDevice me{u"me"_s, u"Рабочий ноутбук"_s, u"127.0.0.1"_s, controller.httpPort(), u"linux"_s, {}};
    // The fake peer of the same id has just a beacon socket and can't take files, so transfers go
    // to this service on loopback under its id and name.
    const RemoteDevice annaAtLoopback{u"anna"_s, u"Ноутбук Ани"_s, u"127.0.0.1"_s, peerPort, u"macos"_s, {}};
    for (const QString &name : {u"отчёт.pdf"_s, u"IMG_2041.jpg"_s, u"видео.mp4"_s}) {
        peerService.sendFiles({OutgoingFile{out + u'/' + name, 180'000, {}, {}}}, me);
        waitFor([&] { return controller.pendingIncoming().has_value(); }, 3000);
        controller.respondToIncoming(*controller.pendingIncoming(), true);
        waitFor([&] { return controller.activeTransfers().isEmpty(); }, 3000);
    }
    for (const QString &name : {u"смета.xlsx"_s, u"архив.zip"_s, u"заметки.txt"_s}) {
        // The selection is filled by a coroutine, and QCoro's waitFor runs the event loop until it
        // is done; sending before that would miss the file.
        QCoro::waitFor(controller.addFiles({out + u'/' + name}));
        controller.sendSelectionTo(annaAtLoopback);
        waitFor([&] { return controller.activeTransfers().isEmpty(); }, 3000);
    }
    spin(200);

    // Two transfers waiting for an answer from a peer that never gives one.
    QTcpServer silent;
    // With no port given the system picks a free one, read back below. Connections succeed but
    // nobody reads or replies, so the sender neither fails at once nor gets an answer. The server
    // lives until main() ends, which keeps these transfers waiting in all later shots of the
    // window.
    silent.listen(QHostAddress::LocalHost);
    const RemoteDevice officeAtLoopback{u"office"_s, u"Офис-ПК"_s, u"127.0.0.1"_s, silent.serverPort(), u"windows"_s, {}};
    QCoro::waitFor(controller.addFiles({out + u"/отчёт.pdf"_s, out + u"/видео.mp4"_s}));
    controller.sendSelectionTo(officeAtLoopback);

    // One waiting over TLS, from a copy of ours that never answers: its card shows the code.
    SecurePeer tablet(dir, u"tablet"_s, u"Планшет"_s);
    // The last field carries the peer's fingerprint, as its beacon would; the plain devices above
    // leave it out.
    const RemoteDevice tabletHeard{u"tablet"_s, u"Планшет"_s, u"127.0.0.1"_s, tablet.port, u"android"_s, {},
                                   tablet.service.capabilities().tlsFingerprint};
    QCoro::waitFor(controller.addFiles({out + u"/смета.xlsx"_s}));
    controller.sendSelectionTo(tabletHeard);
    waitFor([&] {
        // Kept in a local so that both iterators come from one list. The whole list is searched
        // because the two unencrypted transfers to the silent peer are active too.
        const QList<TransferItem> active = controller.activeTransfers();
        return std::any_of(active.cbegin(), active.cend(), [](const TransferItem &item) { return item.encryption.has_value(); });
    }, 3000);

    // The queue: loose files and a folder.
    const QString photos = dir.filePath(u"Фото с отпуска"_s);
    // Sizes run from 2'401'000 to 2'405'000 bytes, 12'015'000 for the folder; with the 820'000 of
    // the loose file the queue holds six files and 12'835'000 bytes.
    for (int i = 1; i <= 5; ++i)
        writeFile(photos + u"/IMG_10"_s + QString::number(i) + u".jpg"_s, 2'400'000 + i * 1000);
    writeFile(dir.filePath(u"План поездки.pdf"_s), 820'000);
    QCoro::waitFor(controller.addFiles({dir.filePath(u"План поездки.pdf"_s), photos}));
    controller.selectDevice(controller.devices().first());

    // Width alone tells the two layouts apart. Each gets a new window over the same controller, so
    // both show the same state: two layouts by four sections make eight images, such as
    // screen-send-wide.png.
    for (const auto &[size, layout] : {std::pair{QSize(1100, 860), u"wide"_s}, std::pair{QSize(800, 860), u"narrow"_s}}) {
        HomeScreen screen(controller, settings, DesktopHooks::system());
        screen.resize(size);
        screen.show();
        const std::pair<AppSection, QString> sections[] = {{AppSection::send, u"send"_s},
                                                           {AppSection::receive, u"receive"_s},
                                                           {AppSection::history, u"history"_s},
                                                           {AppSection::settings, u"settings"_s}};
        for (const auto &[section, name] : sections) {
            // announce() sends a single beacon and nothing repeats it, so the peers are announced
            // again before each shot to keep them freshly heard.
            for (FakePeer *peer : {&anna, &office, &pixel})
                peer->announce();
            screen.selectSection(section);
            // Gives the beacons, the layout and the repaint time to be handled before the grab.
            spin(150);
            const QString path = QDir(folder).filePath(u"screen-"_s + name + u'-' + layout + u".png"_s);
            screen.grab().save(path);
            std::printf("%s\n", qPrintable(path));
        }
    }

    // An incoming request with a folder, as its dialog.
    IncomingTransferSession request;
    // Filled by hand and shown without the controller, so nothing is transferred. The relative
    // paths put all six files in one folder, 12'600'000 bytes together.
    request.peerName = u"Ноутбук Ани"_s;
    for (int i = 1; i <= 6; ++i)
        request.files.append(FileMeta{QString::number(i), u"IMG_20"_s + QString::number(i) + u".jpg"_s, 2'100'000,
                                      u"image/jpeg"_s, u"Отпуск 2024/IMG_20"_s + QString::number(i) + u".jpg"_s});
    IncomingRequestDialog dialog(request, std::chrono::milliseconds::zero());
    dialog.setDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(47)); // as a request shows it 13 s in
    dialog.show();
    spin(50);
    const QString path = QDir(folder).filePath(u"incoming-request-dialog.png"_s);
    dialog.grab().save(path);
    std::printf("%s\n", qPrintable(path));

    // Requests over TLS at the window's first size: one with its code, one with another key
    // than the one pinned for its device; then a send refused for a changed key, with the
    // offer to forget it, and the dialog that explains forgetting.
    {
        // The block closes this window and its peers before the controller the window was built on
        // is shut down and destroyed.
        HomeScreen screen(controller, settings, DesktopHooks::system());
        screen.resize(980, 860);
        screen.show();
        spin(100);
        // Hides the outer device of the same name, which has no fingerprint; with this one the
        // peers know the controller's key and ask over TLS.
        const RemoteDevice me{u"me"_s, u"Рабочий ноутбук"_s, u"127.0.0.1"_s, controller.httpPort(), u"linux"_s, {},
                              QString::fromLatin1(shortFingerprintOf(key.fingerprint()))};
        const auto askAndShoot = [&](SecurePeer &peer, const QString &name) {
            peer.service.sendFiles({OutgoingFile{out + u"/отчёт.pdf"_s, 180'000, {}, {}},
                                    OutgoingFile{out + u"/IMG_2041.jpg"_s, 180'000, {}, {}}},
                                   me);
            waitFor([&] { return screen.openDialog() != nullptr; }, 3000);
            spin(400); // answerable, and the dialog's entrance over
            saveShot(&screen, folder, name);
            // Asked for again, since the wait may have run out without a dialog or the dialog may
            // have closed during the spin.
            if (screen.openDialog())
                screen.openDialog()->reject();
            // The refused request has to be gone before the next call, whose wait for a dialog
            // could otherwise be met by this one.
            waitFor([&] { return !controller.pendingIncoming(); }, 3000);
            spin(100);
        };
        // The send view's cards, the one over TLS with its code, the plain ones saying so.
        for (QScrollArea *area : screen.findChildren<QScrollArea *>()) {
            // The window can hold several scroll areas, some perhaps without a widget; the one
            // around the current view is scrolled to its end, where the cards are.
            if (area->widget() && area->widget()->isAncestorOf(screen.currentView()))
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        }
        spin(150);
        saveShot(&screen, folder, u"sending-cards-code"_s);

        SecurePeer annaTls(dir, u"anna-laptop"_s, u"Ноутбук Ани"_s);
        askAndShoot(annaTls, u"request-encrypted-code"_s);
        SecurePeer boris(dir, u"boris-pc"_s, u"ПК Бориса"_s);
        const DeviceKey earlier = DeviceKey::loadOrCreate(dir.filePath(u"old-key.pem"_s), dir.filePath(u"old-cert.pem"_s));
        // A second key, made just for its fingerprint, is pinned under this peer's id before it
        // asks. Its real key then doesn't match the pin, and the mismatch also serves the refused
        // send below.
        pins.pin(u"boris-pc"_s, earlier.fingerprint());
        askAndShoot(boris, u"request-key-changed"_s);

        QCoro::waitFor(controller.addFiles({out + u"/видео.mp4"_s}));
        controller.sendSelectionTo(RemoteDevice{u"boris-pc"_s, u"ПК Бориса"_s, u"127.0.0.1"_s, boris.port, u"windows"_s,
                                                {}, boris.service.capabilities().tlsFingerprint});
        waitFor([&] { return screen.notices()->hasAction(); }, 3000);
        spin(500);
        saveShot(&screen, folder, u"refusal-forget-key"_s);
        for (QPushButton *button : screen.notices()->findChildren<QPushButton *>()) {
            // The button is found by its visible text: if that label changes without this line,
            // nothing is clicked and the next shot has no dialog.
            if (button->text() == u"Забыть ключ…"_s)
                button->click();
        }
        spin(300);
        saveShot(&screen, folder, u"forget-key-dialog"_s);
    }

    // The history of the next run: what the last one kept.
    QCoro::waitFor(controller.shutdown());
    // Destroyed after its shutdown has finished and before the next controller opens the same
    // history file. The controller reference dangles from here on and must not be used.
    run.reset();
    AppController next(reporter, settings, alert, options);
    next.init();
    HomeScreen restarted(next, settings, DesktopHooks::system());
    restarted.resize(1100, 860);
    restarted.show();
    restarted.selectSection(AppSection::history);
    spin(150);
    const QString history = QDir(folder).filePath(u"screen-history-after-restart-wide.png"_s);
    restarted.grab().save(history);
    std::printf("%s\n", qPrintable(history));
    QCoro::waitFor(next.shutdown());
    return 0;
}
