#pragma once

#include "core/discovery/info_probe.h"
#include "core/models/device.h"

#include <QHostAddress>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// Reaching one peer at an address the user typed, step by step, so that a failure can say
// which step it was: the name, the route, the port, the answer.
namespace quorvel::addressprobe {

// "192.168.1.20", "pc.local:53318", "[fe80::1]:53317": a host (an address or a name) and a port,
// 53317 when none is given. Nothing when the text is neither.
struct Target
{
    QString host;
    quint16 port = infoprobe::defaultPort;

    // "host" on the default port, "host:port" otherwise; what is kept and shown.
    QString toString() const;
    friend bool operator==(const Target &, const Target &) = default;
};
std::optional<Target> parseTarget(const QString &text);

enum class Step { resolve, connect, answer };

enum class Failure {
    notResolved, // the name gave no address
    unreachable, // no route, or nobody at the address on the local network
    refused,     // the host is there, nothing listens on the port
    timedOut,    // no answer in time: dropped on the way, or a listener that never answers
    notOurs,     // an answer, but not this program's information reply
};

struct StepOutcome
{
    Step step;
    std::chrono::milliseconds took{0};
    bool ok = false;
    // The system's or the check's own words on what happened, for the log and the check.
    QString detail;
};

struct ProbeResult
{
    Target target;
    // The address the name resolved to (the host itself when it is an address).
    std::optional<QHostAddress> address;
    std::optional<RemoteDevice> device;
    std::optional<Failure> failure;
    QList<StepOutcome> steps;

    bool isAnswered() const { return device.has_value(); }
};

struct Limits
{
    infoprobe::Limits info = {};
    std::chrono::milliseconds resolve{3000};
};

// Resolves, connects and asks for the information; every step that ran is in steps, the last
// one failed when failure is set. A device is listed at the resolved address and the target's
// port, named as it answered (or as its address, when its name is unusable).
QCoro::Task<ProbeResult> probe(Target target, QString selfId, Limits limits = {});

// A short Russian sentence for the user: what failed and what it may mean.
QString failureText(const ProbeResult &result);
QString stepName(Step step);
QString failureName(Failure failure);

} // namespace quorvel::addressprobe
