#pragma once

#include "core/models/device.h"

#include <QList>
#include <QString>

#include <optional>

namespace quorvel::cli {

// "10.0.0.5", "10.0.0.5:53318", "[fe80::1]:53317": a peer reached without discovery, on
// port 53317 unless one is given. Nothing when the text is not an address.
std::optional<RemoteDevice> deviceAtAddress(const QString &text);

// The device named by its identifier, or else by its name (case does not matter).
std::optional<RemoteDevice> findDevice(const QList<RemoteDevice> &devices, const QString &peer);

} // namespace quorvel::cli
