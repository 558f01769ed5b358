#include "core/discovery/device_table.h"

#include <algorithm>

namespace quorvel {

DeviceTable::Placed DeviceTable::put(RemoteDevice device)
{
    const QString id = device.id;
    const auto listedHere = std::find_if(m_devices.begin(), m_devices.end(), [&device](const RemoteDevice &d) {
        return d.id == device.id && d.address == device.address;
    });
    if (listedHere != m_devices.end()) {
        *listedHere = std::move(device);
        return {Placed::refreshed};
    }

    const qsizetype first = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                         [&id](const RemoteDevice &d) { return d.id == id; })
                            - m_devices.cbegin();
    if (first == m_devices.size()) {
        m_devices.append(std::move(device));
        return {Placed::added};
    }
    const Timestamp heardAt = device.lastSeen;
    const auto stillHeard = std::find_if(m_devices.cbegin(), m_devices.cend(), [&id, heardAt](const RemoteDevice &d) {
        return d.id == id && !d.isStale(heardAt);
    });
    if (stillHeard != m_devices.cend()) {
        Placed placed{Placed::beside, *stillHeard};
        m_devices.append(std::move(device));
        return placed;
    }

    m_devices[first] = std::move(device);
    for (qsizetype i = m_devices.size() - 1; i > first; --i) {
        if (m_devices[i].id == id)
            m_devices.removeAt(i);
    }
    return {Placed::moved};
}

std::optional<RemoteDevice> DeviceTable::remove(const QString &id, const QString &address)
{
    const auto it = std::find_if(m_devices.begin(), m_devices.end(), [&id, &address](const RemoteDevice &d) {
        return d.id == id && d.address == address;
    });
    if (it == m_devices.end())
        return std::nullopt;
    RemoteDevice removed = std::move(*it);
    m_devices.erase(it);
    return removed;
}

QList<RemoteDevice> DeviceTable::removeStale(Timestamp now)
{
    QList<RemoteDevice> stale;
    for (const RemoteDevice &device : std::as_const(m_devices)) {
        if (device.isStale(now))
            stale.append(device);
    }
    m_devices.removeIf([now](const RemoteDevice &d) { return d.isStale(now); });
    return stale;
}

QList<RemoteDevice> DeviceTable::snapshot() const
{
    QList<RemoteDevice> sorted = m_devices;
    std::stable_sort(sorted.begin(), sorted.end(), [](const RemoteDevice &a, const RemoteDevice &b) {
        return a.name.toLower() < b.name.toLower();
    });
    return sorted;
}

} // namespace quorvel
