#pragma once

#include "core/models/device.h"

#include <QList>

#include <optional>

namespace quorvel {

// The devices heard, one entry per identifier and address, in the order they were first heard.
// A network holds a handful of peers, so a list searched front to back is all the index it needs.
//
// An identifier is only a claim: nothing in a beacon proves it. While the address listed under
// an identifier is still heard, the same identifier from another address is listed beside it
// rather than moving the device there, so that no one can take a peer's place by announcing
// its identifier. Once every address listed under it has fallen silent, the new one is the
// device (a peer that really moved).
class DeviceTable
{
public:
    struct Placed
    {
        enum Kind {
            refreshed, // the identifier was listed at this address already
            added,     // the identifier was not listed
            moved,     // listed only at addresses that had all fallen silent; replaced in place
            beside,    // listed at another address that is still heard; a second entry
        };
        Kind kind;
        // For beside: the entry still heard under the identifier at another address.
        std::optional<RemoteDevice> other = std::nullopt;

        bool isNewEntry() const { return kind == added || kind == beside; }
    };

    bool isEmpty() const { return m_devices.isEmpty(); }
    const QList<RemoteDevice> &devices() const { return m_devices; }

    // Silence is judged at device.lastSeen, the moment it was heard.
    Placed put(RemoteDevice device);
    std::optional<RemoteDevice> remove(const QString &id, const QString &address);
    // Removes and returns every device silent for too long at now.
    QList<RemoteDevice> removeStale(Timestamp now);
    void clear() { m_devices.clear(); }

    // Sorted by the lower-case name, code unit by code unit.
    QList<RemoteDevice> snapshot() const;

private:
    QList<RemoteDevice> m_devices;
};

} // namespace quorvel
