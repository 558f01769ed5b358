// quorvel-send devices: listens for a while and prints the peers heard.

#include "cli/cli_run.h"

#include <QElapsedTimer>
#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel::cli {

// Exit code 0 when a key was forgotten, 1 when none was remembered. With JSON both outcomes are
// one "forgotten" event on stdout; as text, the second goes to stderr.
int forgetKeyCommand(CliRun &run, const QString &deviceId)
{
    Console &console = run.console();
    const bool forgotten = run.keyPins().forget(deviceId);
    if (console.json())
        console.event("forgotten", {{"id", toUtf8(deviceId)}, {"forgotten", forgotten}});
    else if (forgotten)
        console.line(u"Forgot the key of "_s % Console::shown(deviceId)
                     % u": its next contact is taken as a first one, with whatever key it shows."_s);
    else
        console.error(u"No key is remembered for "_s % Console::shown(deviceId) % u'.');
    return forgotten ? 0 : 1;
}

QCoro::Task<int> devicesCommand(CliRun &run, std::chrono::milliseconds listen)
{
    QElapsedTimer clock;
    clock.start();
    // An event can end a wait early, so each pass waits only for what is left: with 5000 ms to
    // listen and an event at 1200 ms, the next wait is at most 3800 ms. An interrupt ends the
    // loop, but the devices heard so far are still printed.
    while (!run.interrupted() && clock.elapsed() < listen.count()) {
        QCoro::Task<> waiting = run.nextEvent(listen - std::chrono::milliseconds(clock.elapsed()));
        co_await waiting;
        // The result is dropped: this command reports no transfers.
        run.takeFinished();
    }

    Console &console = run.console();
    const QList<RemoteDevice> devices = run.controller().devices();
    for (const RemoteDevice &device : devices) {
        const std::optional<KeyPin> pin = run.keyPins().pinOf(device.id);
        // A device without a pin is not trusted, and a pin counts only when it is both trusted and
        // verified.
        const bool trusted = pin && pin->trusted && pin->verified;
        if (console.json()) {
            // "secure" and "fingerprint" rest on the same field, so "fingerprint" is null exactly
            // when "secure" is false.
            console.event("device", {{"id", toUtf8(device.id)}, {"name", toUtf8(device.name)},
                                     {"address", toUtf8(device.address)}, {"port", device.port},
                                     {"os", toUtf8(device.os)}, {"secure", !device.tlsFingerprint.isEmpty()},
                                     {"fingerprint", device.tlsFingerprint.isEmpty() ? Json(nullptr)
                                                                                     : Json(toUtf8(device.tlsFingerprint))},
                                     {"trusted", trusted}});
        } else {
            // The key as announced; a sender takes it only if it is the one pinned, or the first.
            const QString security = device.tlsFingerprint.isEmpty() ? u"plain"_s
                                                                     : u"encrypted "_s % device.tlsFingerprint
                                                                           % (trusted ? u" trusted"_s : QString());
            // Escaping comes before padding, so the width counts the characters really printed.
            // leftJustified pads but does not cut: a name longer than 24 characters pushes the
            // later columns to the right.
            console.line(Console::shown(device.name).leftJustified(24) % u"  "_s
                         % QString(device.address % u':' % QString::number(device.port)).leftJustified(21) % u"  "_s
                         % Console::shown(device.os).leftJustified(8) % u"  "_s % Console::shown(device.id) % u"  "_s
                         % security);
        }
    }
    // With JSON an empty result is simply no "device" events; the exit code does not depend on
    // whether anything was heard.
    if (devices.isEmpty() && !console.json())
        console.error(u"No devices heard."_s);

    QCoro::Task<> stopping = run.stop();
    co_await stopping;
    // 130 is the shell's convention for a program ended by Ctrl+C (128 + signal 2).
    co_return run.interrupted() ? 130 : 0;
}

} // namespace quorvel::cli
