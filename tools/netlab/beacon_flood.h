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

// A neighbour that makes up a device at every beacon: valid announces, each with an
// identifier never heard before.
QByteArray newDeviceBeacon(qint64 number);

// Sends beacons to one address and port at a steady rate from the calling thread's event
// loop, as many as the rate asks for over the duration: garbage, or new devices.
class BeaconFlood
{
public:
    enum class Kind { garbage, newDevices };

    BeaconFlood(QHostAddress target, quint16 port, int perSecond, quint32 seed = 1, Kind kind = Kind::garbage);

    // Runs the flood for duration; gives how many datagrams left.
    qint64 run(std::chrono::milliseconds duration);

private:
    QHostAddress m_target;
    quint16 m_port;
    int m_perSecond;
    Kind m_kind;
    QRandomGenerator m_random;
    QUdpSocket m_socket;
};

} // namespace quorvel::lab
