// Discovery with N copies as hosts on a private network of namespaces (N = 2, 8, 32 unless
// given as arguments): how long until every host lists every other, counted from the last
// start (median and maximum over RUNS runs, 5 by default), and at steady state the frames
// per second all hosts put on the bridge and the CPU each host uses. Prints a markdown table.
//
//   discovery-bench PEER_PROGRAM [N...]        (as root)

#include "netlab/net_lab.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;
using namespace quorvel::lab;

namespace {

// Both steady-state rates are divided by this length, and the window is spent once per network
// size because only the last run measures it.
constexpr int steadySeconds = 30;

// Runs a nested event loop for 5 ms between checks, so events can be delivered while waiting.
// Reaching the limit isn't reported, so a caller that cares must test its condition again.
void spinUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// The identifier is given to a host through its environment and looked for in the others' lists,
// so both sides must build it here.
std::string idOf(int number)
{
    return "bench-" + std::to_string(number);
}

// When host first listed all of the others, if it has.
std::optional<qint64> convergedAt(const LabHost &host, int count)
{
    // One snapshot must hold all the others at once: with count 3, host 2 needs bench-1 and
    // bench-3 in the same "devices" event, not in two successive ones.
    const std::optional<Json> event = host.find([&](const Json &e) {
        if (e["event"] != "devices")
            return false;
        for (int other = 1; other <= count; ++other) {
            if (other == host.number())
                continue;
            const bool listed = std::any_of(e["devices"].begin(), e["devices"].end(),
                                            [&](const Json &d) { return d["id"] == idOf(other); });
            if (!listed)
                return false;
        }
        return true;
    });
    // runOnce subtracts these stamps across hosts, so all hosts must take "at" from one clock.
    return event ? std::optional<qint64>((*event)["at"]) : std::nullopt;
}

// convergenceMs stays empty when some host never listed all the others in time; the two rates stay
// 0 unless the run measured the steady state.
struct Run
{
    std::optional<qint64> convergenceMs;
    double framesPerSecond = 0;
    double cpuSecondsPerHostMinute = 0;
};

Run runOnce(const QString &program, int count, bool measureSteadyState)
{
    NetLab lab;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::vector<LabHost *> hosts;
    for (int number = 1; number <= count; ++number) {
        environment.insert(u"QUORVEL_DEVICE_ID"_s, QString::fromStdString(idOf(number)));
        environment.insert(u"QUORVEL_DEVICE_NAME"_s, u"Host "_s + QString::number(number));
        // The pointers are kept while further hosts are added, so the lab must not move a host
        // once started.
        hosts.push_back(&lab.startHost(number, program, {}, environment));
    }
    // Sent only after every process has been launched, which keeps the launching of later hosts
    // out of the measured span.
    for (LabHost *host : hosts)
        host->send("start");

    Run run;
    const auto allConverged = [&] {
        return std::all_of(hosts.begin(), hosts.end(), [&](LabHost *h) { return convergedAt(*h, count).has_value(); });
    };
    spinUntil(allConverged, 15000);
    if (allConverged()) {
        qint64 lastStart = 0;
        qint64 lastConverged = 0;
        for (LabHost *host : hosts) {
            lastStart = std::max<qint64>(lastStart, host->find([](const Json &e) { return e["event"] == "started"; })
                                                        .value()["at"]);
            lastConverged = std::max(lastConverged, *convergedAt(*host, count));
        }
        // The two maxima may come from different hosts: last start at 140 and last convergence at
        // 1250 give 1110 ms.
        run.convergenceMs = lastConverged - lastStart;
    }
    if (!measureSteadyState)
        return run;

    // A condition that is never true makes this a plain wait that still serves events.
    spinUntil([] { return false; }, 3000); // past the extra announces of the start
    const qint64 framesBefore = lab.framesSent();
    double cpuBefore = 0;
    for (LabHost *host : hosts)
        cpuBefore += cpuSecondsOf(host->pid());
    spinUntil([] { return false; }, steadySeconds * 1000);
    double cpuAfter = 0;
    for (LabHost *host : hosts)
        cpuAfter += cpuSecondsOf(host->pid());
    run.framesPerSecond = static_cast<double>(lab.framesSent() - framesBefore) / steadySeconds;
    // For example, 2.4 CPU seconds used by 8 hosts in 30 s give 0.6 s per host per minute, which
    // main prints as 1 % of a core.
    run.cpuSecondsPerHostMinute = (cpuAfter - cpuBefore) / count / steadySeconds * 60;
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fprintf(stderr, "usage: discovery-bench PEER_PROGRAM [N...]\n");
        return 2;
    }
    const QString program = arguments.takeFirst();
    QList<int> sizes;
    for (const QString &size : arguments)
        sizes.append(size.toInt());
    if (sizes.isEmpty())
        sizes = {2, 8, 32};
    // An unset, non-numeric, zero or negative RUNS falls back to 5.
    const int runs = qEnvironmentVariableIntValue("RUNS") > 0 ? qEnvironmentVariableIntValue("RUNS") : 5;

    std::printf("| hosts | converged after last start, median (ms) | max (ms) | frames/s on the bridge | CPU s per host per minute | CPU share of a core |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const int count : sizes) {
        std::vector<qint64> times;
        Run steady;
        int failed = 0;
        for (int i = 0; i < runs; ++i) {
            const bool last = i == runs - 1;
            const Run run = runOnce(program, count, last);
            // Runs that didn't converge are left out of the median and maximum and show only as a
            // remark in the row.
            if (run.convergenceMs)
                times.push_back(*run.convergenceMs);
            else
                ++failed;
            if (last)
                steady = run;
        }
        std::sort(times.begin(), times.end());
        // With an even number of times this takes the upper of the middle two, and -1 marks a size
        // at which no run converged.
        const qint64 median = times.empty() ? -1 : times[times.size() / 2];
        const qint64 worst = times.empty() ? -1 : times.back();
        std::printf("| %d | %lld | %lld%s | %.1f | %.3f | %.3f %% |\n", count, static_cast<long long>(median),
                    static_cast<long long>(worst), failed ? " (some runs never converged)" : "",
                    steady.framesPerSecond, steady.cpuSecondsPerHostMinute, steady.cpuSecondsPerHostMinute / 60 * 100);
        // Shows each finished row at once even when the output is a pipe or file, since a size can
        // take minutes.
        std::fflush(stdout);
    }
    return 0;
}
