// quorvel-send doctor: listens for a while, optionally tries one address, and prints why peers
// may not see each other.

#include "cli/cli_run.h"
#include "state/network_check.h"

#include <QElapsedTimer>

using namespace Qt::StringLiterals;

namespace quorvel::cli {

QCoro::Task<int> doctorCommand(CliRun &run, std::optional<QString> address, std::chrono::milliseconds listen)
{
    Console &console = run.console();
    std::optional<addressprobe::ProbeResult> checked;
    if (address) {
        if (!addressprobe::parseTarget(*address)) {
            console.error(u"Not an address: "_s + Console::shown(*address));
            QCoro::Task<> stopping = run.stop();
            co_await stopping;
            co_return 2;
        }
        QCoro::Task<std::optional<addressprobe::ProbeResult>> checking = run.controller().checkAddress(*address);
        checked = co_await checking;
    }

    // Beacons come every two seconds: listen long enough to hear each peer at least once.
    QElapsedTimer clock;
    clock.start();
    while (!run.interrupted() && clock.elapsed() < listen.count()) {
        QCoro::Task<> waiting = run.nextEvent(listen - std::chrono::milliseconds(clock.elapsed()));
        co_await waiting;
        run.takeFinished();
    }

    const NetworkCheck check = NetworkCheck::gather(run.controller(), checked);
    if (console.json()) {
        console.event("check", check.toJson());
    } else {
        // The check writes peers' texts escaped already; the console's own escaping keeps the
        // terminal safe from any other text that slipped through, as everywhere else.
        for (const QString &line : check.toLines())
            console.line(Console::shown(line));
    }
    QCoro::Task<> stopping = run.stop();
    co_await stopping;
    if (run.interrupted())
        co_return 130;
    co_return checked && !checked->isAnswered() ? 1 : 0;
}

} // namespace quorvel::cli
