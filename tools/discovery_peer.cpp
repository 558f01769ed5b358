// One copy of the program's network side as a lab host: the receive server and discovery,
// with everything discovery reports printed as JSON lines, for the multi-host tests and the
// discovery benchmark.
//
//   discovery-peer [--no-discovery] [--ticks]
//
// Waits for commands on its standard input: "start" starts the receive server (on
// QUORVEL_HTTP_PORT or the first free port above) and, unless --no-discovery, discovery;
// "stop" stops discovery with its goodbye and quits. End of input quits at once.
// Identity and mode come from the environment as in the program itself.
//
// Output, one object per line, "at" in milliseconds since the epoch:
//   {"at":…,"event":"started","port":53317}
//   {"at":…,"event":"devices","devices":[{"id":…,"name":…,"address":…,"port":…,"last_seen":…}]}
//   {"at":…,"event":"online","online":false}     {"at":…,"event":"error","text":…}
//   {"at":…,"event":"log","level":"INFO","message":…}   (the discovery tag only)
//   {"at":…,"event":"stopped"}
//   {"at":…,"event":"tick","late_ms":12}   (--ticks) a 1 s timer on the same loop as discovery's
//                                           housekeeping, and how much later than due it ran

#include "core/config/app_config.h"
#include "core/discovery/discovery_service.h"
#include "core/logging/app_log.h"
#include "core/transfer/receive_server.h"
#include "core/util/ids.h"
#include "core/util/json_text.h"
#include "core/util/one_shot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

void print(Json event)
{
    Json line;
    line["at"] = QDateTime::currentMSecsSinceEpoch();
    for (auto &[key, value] : event.items())
        line[key] = std::move(value);
    const QByteArray text = toJsonBytes(line) + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
}

Json devicesEvent(const QList<RemoteDevice> &devices)
{
    Json list = Json::array();
    for (const RemoteDevice &device : devices)
        list.push_back({{"id", toUtf8(device.id)}, {"name", toUtf8(device.name)},
                        {"address", toUtf8(device.address)}, {"port", device.port},
                        {"last_seen", std::chrono::duration_cast<std::chrono::milliseconds>(
                                          device.lastSeen.time_since_epoch()).count()}});
    return {{"event", "devices"}, {"devices", list}};
}

class Peer : public QObject
{
public:
    explicit Peer(bool withDiscovery)
        : m_withDiscovery(withDiscovery)
        , m_id(AppConfig::deviceIdOverride().value_or(generateId(16)))
    {
        AppLog::instance().subscribe(this, [](const LogRecord &record) {
            if (record.tag == u"discovery"_s)
                print({{"event", "log"}, {"level", toUtf8(levelLabel(record.level))}, {"message", toUtf8(record.message)}});
        });
    }

    void start()
    {
        if (m_server)
            return;
        ReceiveServerCallbacks callbacks;
        callbacks.onApprovalRequested = [](const IncomingTransferSession &) {
            auto declined = std::make_shared<OneShotResult>();
            declined->complete(false);
            return declined;
        };
        m_server = std::make_unique<ReceiveServer>(AppConfig::deviceName(), callbacks, m_id);
        const quint16 port = m_server->start();
        print({{"event", "started"}, {"port", port}});
        if (!m_withDiscovery)
            return;
        m_discovery = std::make_unique<DiscoveryService>(m_id, AppConfig::deviceName(), port);
        connect(m_discovery.get(), &DiscoveryService::devicesChanged, this,
                [](const QList<RemoteDevice> &devices) { print(devicesEvent(devices)); }, Qt::QueuedConnection);
        connect(m_discovery.get(), &DiscoveryService::errorReported, this,
                [](const QString &text) { print({{"event", "error"}, {"text", toUtf8(text)}}); }, Qt::QueuedConnection);
        connect(m_discovery.get(), &DiscoveryService::onlineChanged, this,
                [](bool online) { print({{"event", "online"}, {"online", online}}); }, Qt::QueuedConnection);
        m_discovery->start();
    }

    QCoro::Task<> stop()
    {
        if (m_discovery) {
            QCoro::Task<> disposing = m_discovery->dispose();
            co_await disposing;
        }
        print({{"event", "stopped"}});
        QCoreApplication::quit();
    }

private:
    bool m_withDiscovery;
    QString m_id;
    std::unique_ptr<ReceiveServer> m_server;
    std::unique_ptr<DiscoveryService> m_discovery;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Peer peer(!app.arguments().contains(u"--no-discovery"_s));

    // Same kind and period as the housekeeping timer: its lateness is the housekeeping's.
    QTimer ticks;
    QElapsedTimer sinceTick;
    if (app.arguments().contains(u"--ticks"_s)) {
        QObject::connect(&ticks, &QTimer::timeout, &app, [&sinceTick] {
            const qint64 late = sinceTick.restart() - 1000;
            print({{"event", "tick"}, {"late_ms", late}});
        });
        sinceTick.start();
        ticks.start(1000);
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, count);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "start")
                peer.start();
            else if (command == "stop")
                peer.stop();
        }
    });
    return QCoreApplication::exec();
}
