#pragma once

#include "core/models/transfer.h"
#include "state/app_settings.h"

namespace quorvel {

// Whether a request is taken without asking under the user's choice: a key in doubt (another
// than the one pinned, or no TLS from a device that spoke it) never is, whatever was chosen.
bool takenWithoutAsking(const IncomingTransferSession &request, AppSettings::AutoAccept mode);

} // namespace quorvel
