#pragma once

#include "core/models/device.h"
#include "core/models/transfer.h"

namespace quorvel {

// The records as the screens and the terminal show them: names of devices and files, which a
// peer or the disk chose, without invisible formatting characters, so that none can pass for
// another. Identifiers, addresses and saved paths stay exactly as they are, for they are acted on.
RemoteDevice shownDevice(RemoteDevice device);
FileMeta shownFile(FileMeta file);
TransferItem shownItem(TransferItem item);
IncomingTransferSession shownSession(IncomingTransferSession session);

} // namespace quorvel
