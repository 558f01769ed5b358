#pragma once

#include "core/util/timestamp.h"

#include <QHashFunctions>
#include <QString>

namespace quorvel {

// A peer as last heard. Two values are the same device when their identifiers match,
// wherever the peer is now.
struct RemoteDevice
{
    QString id;
    QString name;
    QString address;
    int port = 0;
    QString os;
    Timestamp lastSeen;
    // The start of the fingerprint of the key the peer announced it serves TLS with; empty for
    // a peer that speaks plain HTTP only.
    QString tlsFingerprint = {};
    // It announced that uploads may follow one another without each waiting for its answer.
    bool pipelinedUploads = false;

    QString baseUrl() const;
    // More than ten seconds since the peer was last heard.
    bool isStale(Timestamp now) const;
    QString toString() const;

    friend bool operator==(const RemoteDevice &a, const RemoteDevice &b) { return a.id == b.id; }
};

// One entry of a device list: an identifier as heard from one address. Two entries carry the
// same identifier when two hosts claim it, so a choice among them must hold on to both.
inline bool isSameEntry(const RemoteDevice &a, const RemoteDevice &b)
{
    return a.id == b.id && a.address == b.address;
}

inline size_t qHash(const RemoteDevice &device, size_t seed = 0)
{
    return qHash(device.id, seed);
}

} // namespace quorvel
