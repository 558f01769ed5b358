// quorvel-send devices: listens for a while and prints the peers heard.

#include "cli/cli_run.h"

#include <QElapsedTimer>
#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel::cli {

// An interruption only cuts the listening short: the peers heard so far are still printed and the
// run is stopped before the exit code is given.
QCoro::Task<int> devicesCommand(CliRun &run, std::chrono::milliseconds listen)
{
    QElapsedTimer clock;
    clock.start();
    while (!run.interrupted() && clock.elapsed() < listen.count()) {
        // Waits for no more than what is left of the listening time: with 5000 ms asked and 1200
        // ms gone, 3800 ms.
        QCoro::Task<> waiting = run.nextEvent(listen - std::chrono::milliseconds(clock.elapsed()));
        co_await waiting;
        run.takeFinished();
    }

    Console &console = run.console();
    const QList<RemoteDevice> devices = run.controller().devices();
    for (const RemoteDevice &device : devices) {
        if (console.json()) {
            console.event("device", {{"id", toUtf8(device.id)}, {"name", toUtf8(device.name)},
                                     {"address", toUtf8(device.address)}, {"port", device.port},
                                     {"os", toUtf8(device.os)}});
        } else {
            // Names are escaped before they are padded, so the width counts what is really shown.
            // Longer texts are not cut; they push the later columns right.
            console.line(Console::shown(device.name).leftJustified(24) % u"  "_s
                         % QString(device.address % u':' % QString::number(device.port)).leftJustified(21) % u"  "_s
                         % Console::shown(device.os).leftJustified(8) % u"  "_s % Console::shown(device.id));
        }
    }
    if (devices.isEmpty() && !console.json())
        console.error(u"No devices heard."_s);

    QCoro::Task<> stopping = run.stop();
    co_await stopping;
    // 130 is the shell's convention for a run ended by Ctrl+C: 128 plus signal number 2.
    co_return run.interrupted() ? 130 : 0;
}

} // namespace quorvel::cli
