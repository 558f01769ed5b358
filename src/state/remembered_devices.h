#pragma once

#include "core/discovery/address_probe.h"
#include "core/models/device.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace quorvel {

class AppSettings;

// Peers the user added by address, for networks where discovery cannot hear them. Their
// addresses live in the settings; each is asked for its information at start and then on
// every tick, and is listed only while it answers, as discovered devices are only while heard.
//
// changed() is emitted synchronously whenever the listed devices or the last results change.
class RememberedDevices : public QObject
{
    Q_OBJECT

public:
    RememberedDevices(AppSettings &settings, QString selfId, std::chrono::milliseconds interval,
                      QObject *parent = nullptr);
    ~RememberedDevices() override;

    void start();
    // Ends the ticks and waits for a round under way.
    QCoro::Task<> stop();

    // Asks target once; on an answer it is remembered (a second time changes nothing) and listed.
    QCoro::Task<addressprobe::ProbeResult> add(addressprobe::Target target);
    // Forgets the address the device was added by; false when it was not added by address.
    bool forget(const RemoteDevice &device);

    // The answering peers, in the order they were added.
    QList<RemoteDevice> devices() const;
    // Whether this entry is the one a remembered address answered with.
    bool isListed(const RemoteDevice &device) const;
    QList<addressprobe::Target> targets() const;
    // The outcome of the last probe of each target that has been asked at least once.
    QList<addressprobe::ProbeResult> lastResults() const;

signals:
    void changed();

private:
    struct Entry
    {
        addressprobe::Target target;
        std::optional<addressprobe::ProbeResult> last;
    };

    QCoro::Task<> probeAll();
    void record(const addressprobe::ProbeResult &result);
    void loadTargets();
    void saveTargets();

    AppSettings &m_settings;
    QString m_selfId;
    QTimer m_timer;
    QList<Entry> m_entries;
    bool m_round = false;
    bool m_stopped = false;
    int m_open = 0; // probes under way, so that stop can wait for them
};

} // namespace quorvel
