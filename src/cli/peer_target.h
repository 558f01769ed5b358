#pragma once

#include "core/models/device.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvel::cli {

// "10.0.0.5", "10.0.0.5:53318", "[fe80::1]:53317": a peer reached without discovery, on
// port 53317 unless one is given. Nothing when the text is not an address.
std::optional<RemoteDevice> deviceAtAddress(const QString &text);

// The device at an address as its information answer describes it (its identifier, name and
// what it speaks beyond the plain protocol), asked before anything of a session leaves, so that
// the key pinned for that identifier is checked as for a device heard by its beacon. As given
// when it does not answer as a peer: the plain protocol then.
QCoro::Task<RemoteDevice> describedAt(RemoteDevice device, QString selfId);

// The devices peer names: those whose identifier it is, or else those whose name it is (case
// does not matter), one per address and port. An identifier or a name is only a claim that
// any host can make, so when two places make it, only the user can say which one is meant.
QList<RemoteDevice> devicesNamed(const QList<RemoteDevice> &devices, const QString &peer);

} // namespace quorvel::cli
