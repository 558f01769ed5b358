#pragma once

#include "core/models/transfer.h"

#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace quorvel {

struct FolderScan
{
    QList<OutgoingFile> files; // in the order found
    int folders = 0;           // picked paths that were folders and were walked
    bool truncated = false;    // the limit stopped the scan before everything was taken
};

// Expands picked files and folders into the files to send: folders recursively (at most 24
// levels below the picked one), without entries whose names begin with a dot, without links
// inside folders, and without anything unreadable. Stops at limit files.
//
// The walk runs on a worker thread so that a folder of 100 000 files does not stall the event
// loop; its log lines are written on the loop once it is done.
QCoro::Task<FolderScan> collectFiles(QStringList paths, qsizetype limit);

} // namespace quorvel
