#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <chrono>

namespace quorvel::lab {

// A hostile neighbour: one datagram a beacon decoder must reject, drawn at random from
// random bytes, cut or oversized JSON, beacons with wrong types or values, and near-beacons
// that break one rule each.
QByteArray garbageBeacon(QRandomGenerator &random);

// Sends garbage beacons to one address and port at a steady rate from the calling thread's
// event loop, as many as the rate asks for over the duration.
class BeaconFlood
{
public:
    BeaconFlood(QHostAddress target, quint16 port, int perSecond, quint32 seed = 1);

    // Runs the flood for duration; gives how many datagrams left.
    qint64 run(std::chrono::milliseconds duration);

private:
    QHostAddress m_target;
    quint16 m_port;
    int m_perSecond;
    QRandomGenerator m_random;
    QUdpSocket m_socket;
};

} // namespace quorvel::lab
