#pragma once

#include "core/discovery/info_probe.h"
#include "core/discovery/socket_error.h"
#include "core/util/steady_time.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUdpSocket>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {

// What a sweep asks of the discovery service that runs it, while it runs.
class SweepHost
{
public:
    // No device is listed: every address of the networks is asked over HTTP, not only the
    // hosts that answered before.
    virtual bool listsNoDevice() const = 0;
    // A receive server at host answered with its information and a name to list.
    virtual void takeInfoAnswer(const QString &host, const infoprobe::InfoReply &reply) = 0;
    // The sweep is over, its probes with it.
    virtual void sweepEnded() = 0;

protected:
    ~SweepHost() = default;
};

// The sweep of direct-datagram mode: an announce to every address of the local /24 networks,
// in bursts, and the information probe that finds receive servers whose UDP traffic does not
// get through: first the hosts that answered before, and every address while no device is
// listed. One sweep at a time, and not more often than minSpacing.
class SubnetSweep : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds minSpacing{4};
    static constexpr int burst = 32;
    static constexpr std::chrono::milliseconds burstPause{5};
    static constexpr int probeWorkers = 8;

    // discoveryPort as configured: datagrams go out only when it is a valid port.
    SubnetSweep(QString selfId, qint64 discoveryPort, infoprobe::Limits probe, std::function<SteadyTime()> steadyClock,
                SweepHost &host, QObject *parent = nullptr);
    ~SubnetSweep() override;

    // Sweeps may run from now on.
    void start() { m_active = true; }
    // No datagram leaves and no probe starts from now on; the open probes end on their own.
    void stop();
    // Sweeps the /24 networks around addresses with announce, unless a sweep runs or ran lately.
    QCoro::Task<> run(QList<QHostAddress> addresses, QByteArray announce);
    bool isRunning() const { return m_running; }
    // The sweep's socket is opened afresh for the next sweep, for a network that changed.
    void dropSocket();

private:
    QUdpSocket *ensureSocket();
    std::optional<SocketError> send(QUdpSocket &socket, const QByteArray &data, const QHostAddress &to);
    QCoro::Task<> probeInfo(QStringList hosts);
    QCoro::Task<> askInfo(QString host);
    void end();

    const QString m_selfId;
    const qint64 m_discoveryPort;
    const infoprobe::Limits m_probe;
    std::function<SteadyTime()> m_steadyClock;
    SweepHost &m_host;

    bool m_active = false;
    bool m_running = false;
    bool m_sending = false; // a send of ours is in progress: its error is a result, not an event
    std::optional<SteadyTime> m_lastSweepAt;
    QPointer<QUdpSocket> m_socket;
    QSet<QString> m_infoHosts; // hosts whose receive server answered once
};

} // namespace quorvel
