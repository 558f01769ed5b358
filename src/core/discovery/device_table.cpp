#include "core/discovery/device_table.h"

#include <algorithm>

namespace quorvel {

bool DeviceTable::contains(const QString &id) const
{
    return std::any_of(m_devices.cbegin(), m_devices.cend(), [&id](const RemoteDevice &d) { return d.id == id; });
}

bool DeviceTable::put(RemoteDevice device)
{
    const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                 [&device](const RemoteDevice &d) { return d.id == device.id; });
    if (it != m_devices.end()) {
        *it = std::move(device);
        return false;
    }
    m_devices.append(std::move(device));
    return true;
}

std::optional<RemoteDevice> DeviceTable::remove(const QString &id)
{
    const auto it = std::find_if(m_devices.begin(), m_devices.end(), [&id](const RemoteDevice &d) { return d.id == id; });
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
