#pragma once

#include "core/models/device.h"

#include <QList>

#include <optional>

namespace quorvel {

// The devices heard, by identifier, in the order they were first heard. A network holds a
// handful of peers, so a list searched front to back is all the index it needs.
class DeviceTable
{
public:
    bool isEmpty() const { return m_devices.isEmpty(); }
    bool contains(const QString &id) const;
    const QList<RemoteDevice> &devices() const { return m_devices; }

    // Replaces the entry with the same identifier in its place, or appends; true when new.
    bool put(RemoteDevice device);
    std::optional<RemoteDevice> remove(const QString &id);
    // Removes and returns every device silent for too long at now.
    QList<RemoteDevice> removeStale(Timestamp now);
    void clear() { m_devices.clear(); }

    // Sorted by the lower-case name, code unit by code unit.
    QList<RemoteDevice> snapshot() const;

private:
    QList<RemoteDevice> m_devices;
};

} // namespace quorvel
