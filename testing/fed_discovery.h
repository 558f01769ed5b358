#pragma once

#include "core/discovery/device_discovery.h"
#include "state/app_services.h"

#include <QList>
#include <QPointer>

#include <memory>
#include <utility>

namespace quorvel::test {

// Discovery that touches no network: it hears exactly the devices it is fed, reports the
// failures it is told to, and keeps what the controller asked of it. Its signals go out as the
// real service's do, to listeners that connect them queued.
class FedDiscovery : public DeviceDiscovery
{
public:
    explicit FedDiscovery(QList<RemoteDevice> heard = {}) : m_heard(std::move(heard)) {}

    // Heard from start() on; once running, at once.
    void feed(QList<RemoteDevice> devices)
    {
        m_heard = std::move(devices);
        if (m_running)
            emit devicesChanged(m_heard);
    }
    void fail(const QString &text)
    {
        emit errorReported(text);
        emit onlineChanged(false);
    }
    void recover() { emit onlineChanged(true); }
    void setStatus(DiscoveryStatus status) { m_status = std::move(status); }

    void start() override
    {
        if (m_running || m_disposed)
            return;
        m_running = true;
        ++m_starts;
        if (!m_heard.isEmpty())
            emit devicesChanged(m_heard);
    }
    QCoro::Task<> dispose() override
    {
        ++m_disposals;
        m_running = false;
        m_disposed = true;
        blockSignals(true);
        co_return;
    }
    DiscoveryStatus status() const override
    {
        DiscoveryStatus status = m_status;
        status.running = m_running;
        return status;
    }
    void setDeviceName(QString name) override { m_deviceName = std::move(name); }
    void setHttpPort(int port) override { m_httpPort = port; }
    void setCapabilities(protocol::Capabilities capabilities) override { m_capabilities = std::move(capabilities); }

    int starts() const { return m_starts; }
    int disposals() const { return m_disposals; }
    const QString &deviceName() const { return m_deviceName; }
    int httpPort() const { return m_httpPort; }
    const protocol::Capabilities &capabilities() const { return m_capabilities; }

private:
    QList<RemoteDevice> m_heard;
    DiscoveryStatus m_status;
    bool m_running = false;
    bool m_disposed = false;
    int m_starts = 0;
    int m_disposals = 0;
    QString m_deviceName;
    int m_httpPort = 0;
    protocol::Capabilities m_capabilities;
};

// The real transfer service with a FedDiscovery in place of the real one, and a hold on the
// last discovery a controller made from them (null before its init and once it is gone).
class FedServices
{
public:
    explicit FedServices(QList<RemoteDevice> heard = {}) : m_heard(std::move(heard)) {}

    AppServices services() const
    {
        AppServices services;
        services.makeDiscovery = [heard = m_heard, made = m_made](const QString &, const QString &deviceName,
                                                                  int httpPort, const DiscoveryTimings &) {
            auto discovery = std::make_unique<FedDiscovery>(heard);
            discovery->setDeviceName(deviceName);
            discovery->setHttpPort(httpPort);
            *made = discovery.get();
            return std::unique_ptr<DeviceDiscovery>(std::move(discovery));
        };
        return services;
    }

    FedDiscovery *discovery() const { return *m_made; }

private:
    QList<RemoteDevice> m_heard;
    std::shared_ptr<QPointer<FedDiscovery>> m_made = std::make_shared<QPointer<FedDiscovery>>();
};

} // namespace quorvel::test
