#pragma once

#include "core/util/json_text.h"

#include <QString>

#include <optional>

namespace quorvel {

// How a peer names itself, read the same way from a beacon and from an information answer.
struct PeerLabel
{
    QString name; // trimmed; "Неизвестное устройство" when missing, null or blank
    QString os;   // as sent; "unknown" when missing or null
};

// Nothing when "name" or "os" is present, not null and not a string.
std::optional<PeerLabel> readPeerLabel(const Json &object);

} // namespace quorvel
