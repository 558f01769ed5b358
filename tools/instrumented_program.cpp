// The program itself, with the levers its tests and the window's benchmark pull, taken from the
// environment of this program only (the one users get reads none of them):
//
//   QUORVEL_TEST_HANG_SHUTDOWN=1         the exit sequence's shut-down never ends
//   QUORVEL_TEST_THROW_AFTER_MS=N        an error thrown out of a timer's handler after N ms
//   QUORVEL_TEST_TERMINATE_AFTER_MS=N    an error nobody catches (std::terminate) after N ms
//   QUORVEL_TEST_FATAL_AFTER_MS=N        a fatal message of Qt's after N ms
//   QUORVEL_BENCH_SEND_PATH=PATH and QUORVEL_BENCH_SEND_TO=ADDRESS:PORT
//                                        once the network is up, PATH is queued as a drop would
//                                        queue it and sent to that address
//   QUORVEL_BENCH_LOOP_PROBE=1           the window logs every delay of 10 ms or more of its
//                                        event loop serving a 10 ms timer (see LoopProbe)
//   QUORVEL_SEND_PART_FILES=N            `send` goes in sessions of at most N files
//   QUORVEL_BENCH_PLAIN=1                the transfer service runs without the device's key:
//                                        this copy announces no TLS and speaks the plain
//                                        protocol both ways, as a peer that has no TLS does
//   QUORVEL_TEST_HEARD=JSON              the command line's discovery touches no network and
//                                        hears exactly these devices, a JSON array of objects
//                                        with "id", "name", "address", "port" and "os"

#include "app/program.h"
#include "core/logging/app_log.h"
#include "core/util/json_text.h"
#include "state/app_controller.h"
#include "loop_probe.h"
#include "testing/fed_discovery.h"

#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotimer.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

const Log logger(u"app"_s);

QCoro::Task<> neverEnds(AppController &)
{
    QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::hours(1));
    co_await waiting;
}

QCoro::Task<> sendForBenchmark(AppController &controller, QString path, QString target)
{
    QCoro::Task<> adding = controller.addFiles({path});
    co_await adding;
    const RemoteDevice device{u"bench"_s, u"Замер"_s, target.section(u':', 0, 0), target.section(u':', 1).toInt(),
                              u"linux"_s, {}};
    logger.info(u"Замер: отправляем "_s + QString::number(controller.selectedFiles().size()) + u" файл(ов)"_s);
    controller.sendSelectionTo(device);
}

// An error thrown out of an event handler, one that nothing can catch, and a fatal message of
// Qt's, each after the time its variable gives.
void scheduleFaults(QWidget &window)
{
    if (const int after = qEnvironmentVariableIntValue("QUORVEL_TEST_THROW_AFTER_MS"); after > 0)
        QTimer::singleShot(after, &window, [] { throw std::runtime_error("test error thrown by a timer"); });
    if (const int after = qEnvironmentVariableIntValue("QUORVEL_TEST_TERMINATE_AFTER_MS"); after > 0) {
        QTimer::singleShot(after, &window, [] {
            try {
                throw std::runtime_error("test error nobody catches");
            } catch (...) {
                std::terminate(); // as the runtime does for an exception that leaves a noexcept function
            }
        });
    }
    if (const int after = qEnvironmentVariableIntValue("QUORVEL_TEST_FATAL_AFTER_MS"); after > 0)
        QTimer::singleShot(after, &window, [] { qFatal("test fatal message"); });
}

void sendOnceReady(AppController &controller, QWidget &window)
{
    const QString path = qEnvironmentVariable("QUORVEL_BENCH_SEND_PATH");
    const QString target = qEnvironmentVariable("QUORVEL_BENCH_SEND_TO");
    if (path.isEmpty() || target.isEmpty())
        return;
    auto started = std::make_shared<bool>(false);
    QObject::connect(&controller, &AppController::changed, &window, [&controller, path, target, started] {
        if (*started || !controller.isReady())
            return;
        *started = true;
        sendForBenchmark(controller, path, target);
    });
}

// The devices QUORVEL_TEST_HEARD lists; nothing when it does not read as such a list.
std::optional<QList<RemoteDevice>> heardDevices(const QByteArray &text)
{
    const Json list = Json::parse(text.toStdString(), nullptr, false);
    if (!list.is_array())
        return std::nullopt;
    QList<RemoteDevice> devices;
    for (const Json &entry : list) {
        if (!entry.is_object() || !entry.value("port", Json()).is_number_integer())
            return std::nullopt;
        const auto field = [&entry](const char *key) { return QString::fromStdString(entry.value(key, std::string())); };
        devices.append({field("id"), field("name"), field("address"), entry["port"].get<int>(), field("os"),
                        currentTimestamp()});
    }
    return devices;
}

} // namespace

int main(int argc, char *argv[])
{
    ProgramSeams seams;
    if (qEnvironmentVariableIntValue("QUORVEL_TEST_HANG_SHUTDOWN") == 1)
        seams.window.shutdown = neverEnds;
    seams.window.started = [](AppController &controller, QWidget &window) {
        scheduleFaults(window);
        sendOnceReady(controller, window);
        if (qEnvironmentVariableIntValue("QUORVEL_BENCH_LOOP_PROBE") == 1)
            new LoopProbe(&window);
    };
    if (const int partFiles = qEnvironmentVariableIntValue("QUORVEL_SEND_PART_FILES"); partFiles > 0)
        seams.commandLine.sendPartFiles = partFiles;
    if (qEnvironmentVariableIsSet("QUORVEL_TEST_HEARD")) {
        // A run that asked for no network must never fall back to the real discovery.
        const std::optional<QList<RemoteDevice>> heard = heardDevices(qgetenv("QUORVEL_TEST_HEARD"));
        if (!heard) {
            std::fprintf(stderr, "QUORVEL_TEST_HEARD is not a JSON array of devices\n");
            return 2;
        }
        seams.commandLine.services = test::FedServices(*heard).services();
    }
    if (qEnvironmentVariableIntValue("QUORVEL_BENCH_PLAIN") == 1) {
        // The benchmark's measure of what TLS costs: the same program on the plain paths.
        seams.commandLine.services.makeTransferService =
            [make = seams.commandLine.services.makeTransferService](const QString &name, const QString &id,
                                                                   const TransferServiceOptions &options) {
                TransferServiceOptions plain = options;
                plain.security = {};
                return make(name, id, plain);
            };
    }
    return runProgram(argc, argv, seams);
}
