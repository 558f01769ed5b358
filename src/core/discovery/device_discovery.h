#pragma once

#include "core/discovery/discovery_status.h"
#include "core/models/device.h"
#include "core/protocol/capabilities.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace quorvel {

// What the controller asks of discovery: start it, keep its beacons current, read its status,
// and end it with a goodbye. DiscoveryService is the one that listens to the network; tests
// put one of their own in its place and tell it what it hears.
//
// The three signals are discovery's streams: listeners connect them queued.
class DeviceDiscovery : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~DeviceDiscovery() override;

    // Starts listening and announcing; does nothing while running.
    virtual void start() = 0;
    // Says goodbye and stops, after which no signal is emitted again.
    virtual QCoro::Task<> dispose() = 0;
    // What discovery is doing now, for a check of the network.
    virtual DiscoveryStatus status() const = 0;

    // All are used from the next beacon on.
    virtual void setDeviceName(QString name) = 0;
    virtual void setHttpPort(int port) = 0;
    virtual void setCapabilities(protocol::Capabilities capabilities) = 0;

signals:
    // The devices heard, sorted by name, after every change and every announce heard.
    void devicesChanged(const QList<quorvel::RemoteDevice> &devices);
    // A failure the user should hear of.
    void errorReported(const QString &text);
    // False when a lasting failure begins, true once discovery has worked for a while after it.
    void onlineChanged(bool online);
};

} // namespace quorvel
