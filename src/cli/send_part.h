#pragma once

#include "cli/cli_run.h"
#include "cli/send_progress.h"


namespace quorvel::cli {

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
