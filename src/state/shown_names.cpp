/*
 * Cleans records for display: each function takes its record by value, rewrites the texts and
 * returns it, so a caller that passes a copy keeps the original. Items and sessions send their
 * files through shownFile(), which keeps file names treated alike.
 */
#include "state/shown_names.h"

#include "core/util/visible_text.h"

namespace quorvel {

RemoteDevice shownDevice(RemoteDevice device)
{
    device.name = withoutInvisibleFormatting(device.name);
    return device;
}

FileMeta shownFile(FileMeta file)
{
    file.name = withoutInvisibleFormatting(file.name);
    // An absent rel stays absent.
    if (file.rel)
        file.rel = withoutInvisibleFormatting(*file.rel);
    return file;
}

TransferItem shownItem(TransferItem item)
{
    item.peerName = withoutInvisibleFormatting(item.peerName);
    item.meta = shownFile(std::move(item.meta));
    if (item.error) // may quote the peer's own answer
        item.error = withoutInvisibleFormatting(*item.error);
    return item;
}

IncomingTransferSession shownSession(IncomingTransferSession session)
{
    session.peerName = withoutInvisibleFormatting(session.peerName);
    for (FileMeta &file : session.files)
        file = shownFile(std::move(file));
    return session;
}

} // namespace quorvel
