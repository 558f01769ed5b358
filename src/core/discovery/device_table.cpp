#include "core/discovery/device_table.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr std::chrono::seconds silenceLimit{10};

} // namespace

bool DeviceTable::isSilent(SteadyTime heardAt, SteadyTime now)
{
    return now - heardAt > silenceLimit;
}

QList<RemoteDevice> DeviceTable::devices() const
{
    std::vector<const Entry *> entries;
    entries.reserve(static_cast<size_t>(m_size));
    for (const QList<Entry> &list : m_byId) {
        for (const Entry &entry : list)
            entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry *a, const Entry *b) { return a->order < b->order; });
    QList<RemoteDevice> list;
    list.reserve(m_size);
    for (const Entry *entry : entries)
        list.append(entry->device);
    return list;
}

DeviceTable::Placed DeviceTable::put(RemoteDevice device, SteadyTime heardAt)
{
    const auto found = m_byId.find(device.id);
    if (found != m_byId.end()) {
        QList<Entry> &listed = *found;
        const auto here = std::find_if(listed.begin(), listed.end(),
                                       [&device](const Entry &e) { return e.device.address == device.address; });
        if (here != listed.end()) {
            here->device = std::move(device);
            here->heardAt = heardAt;
            return {Placed::refreshed};
        }
    }

    const bool addressFull = m_perAddress.value(device.address) >= maxPerAddress;
    if (found == m_byId.end()) {
        if (m_size >= maxDevices)
            return {Placed::tableFull};
        if (addressFull)
            return {Placed::addressFull};
        const QString id = device.id;
        const QString address = device.address;
        m_byId.insert(id, QList<Entry>{Entry{std::move(device), heardAt, m_nextOrder++}});
        added(address);
        return {Placed::added};
    }

    QList<Entry> &listed = *found;
    const auto stillHeard = std::find_if(listed.cbegin(), listed.cend(),
                                         [heardAt](const Entry &e) { return !isSilent(e.heardAt, heardAt); });
    if (stillHeard != listed.cend()) {
        if (m_size >= maxDevices)
            return {Placed::tableFull};
        if (addressFull)
            return {Placed::addressFull};
        Placed placed{Placed::beside, stillHeard->device};
        const QString address = device.address;
        listed.append(Entry{std::move(device), heardAt, m_nextOrder++});
        added(address);
        return placed;
    }

    // Every entry under the identifier is silent: the first one moves, in its place, and the
    // others go.
    if (addressFull)
        return {Placed::addressFull};
    for (const Entry &entry : listed)
        removed(entry.device.address);
    Entry first{std::move(device), heardAt, listed.first().order};
    const QString address = first.device.address;
    listed = QList<Entry>{std::move(first)};
    added(address);
    return {Placed::moved};
}

std::optional<RemoteDevice> DeviceTable::remove(const QString &id, const QString &address)
{
    const auto found = m_byId.find(id);
    if (found == m_byId.end())
        return std::nullopt;
    QList<Entry> &listed = *found;
    const auto here = std::find_if(listed.begin(), listed.end(), [&address](const Entry &e) { return e.device.address == address; });
    if (here == listed.end())
        return std::nullopt;
    RemoteDevice gone = std::move(here->device);
    listed.erase(here);
    if (listed.isEmpty())
        m_byId.erase(found);
    removed(address);
    return gone;
}

bool DeviceTable::touch(const QString &id, const QString &address, SteadyTime heardAt)
{
    const auto found = m_byId.find(id);
    if (found == m_byId.end())
        return false;
    for (Entry &entry : *found) {
        if (entry.device.address == address) {
            entry.heardAt = std::max(entry.heardAt, heardAt);
            return true;
        }
    }
    return false;
}

QList<RemoteDevice> DeviceTable::removeStale(SteadyTime now)
{
    std::vector<Entry> stale;
    for (auto it = m_byId.begin(); it != m_byId.end();) {
        QList<Entry> &listed = *it;
        for (qsizetype i = 0; i < listed.size();) {
            if (isSilent(listed[i].heardAt, now)) {
                removed(listed[i].device.address);
                stale.push_back(listed.takeAt(i));
            } else {
                ++i;
            }
        }
        it = listed.isEmpty() ? m_byId.erase(it) : std::next(it);
    }
    std::sort(stale.begin(), stale.end(), [](const Entry &a, const Entry &b) { return a.order < b.order; });
    QList<RemoteDevice> devices;
    for (Entry &entry : stale)
        devices.append(std::move(entry.device));
    return devices;
}

void DeviceTable::clear()
{
    m_byId.clear();
    m_perAddress.clear();
    m_size = 0;
}

QList<RemoteDevice> DeviceTable::snapshot() const
{
    QList<RemoteDevice> sorted = devices();
    std::stable_sort(sorted.begin(), sorted.end(), [](const RemoteDevice &a, const RemoteDevice &b) {
        return a.name.toLower() < b.name.toLower();
    });
    return sorted;
}

void DeviceTable::added(const QString &address)
{
    ++m_perAddress[address];
    ++m_size;
}

void DeviceTable::removed(const QString &address)
{
    const auto count = m_perAddress.find(address);
    if (count != m_perAddress.end() && --*count == 0)
        m_perAddress.erase(count);
    --m_size;
}

} // namespace quorvel
