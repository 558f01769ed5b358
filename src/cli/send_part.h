#pragma once

#include "cli/cli_run.h"

#include <QSet>

namespace quorvel::cli {

// Where the whole send stands: the files that finished in every part so far, and the bytes of
// the one on its way.
struct SendProgress
{
    qsizetype files = 0;
    qint64 totalBytes = 0;
    int completed = 0;
    int failed = 0;
    QSet<QString> done; // completed items, whether seen finished or in a snapshot first
    qint64 doneBytes = 0;
    qint64 currentBytes = 0;
    double bytesPerSecond = 0;
    QString currentName;

    void completedItem(const TransferItem &item);
    qint64 sentBytes() const { return doneBytes + currentBytes; }
};

// Which of the send's sessions one is: the first is 1.
struct PartNumber
{
    int number = 1;
    int count = 1;
};

enum class PartEnd {
    finished,    // every file completed or failed on its own
    declined,    // the receiver said no
    failedWhole, // the request itself failed: no answer, a refusal
    interrupted, // Ctrl+C
    notStarted,  // nothing was sent
};

// Sends files as one session and reports it on the console: each file as it ends, or a
// request that failed as one line for all its files.
QCoro::Task<PartEnd> sendPart(CliRun &run, RemoteDevice device, QList<OutgoingFile> files, PartNumber part,
                              SendProgress &progress);

} // namespace quorvel::cli
