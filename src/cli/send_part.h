#pragma once

#include "cli/cli_run.h"
#include "cli/send_progress.h"

#include <functional>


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

// A session asked for, to be followed by sendPart.
struct StartedPart
{
    QString sessionId; // empty when nothing was asked for
    qsizetype files = 0;
    PartEnd endWithoutFiles = PartEnd::finished; // when sessionId is empty
};

// Asks for files as one session and says so on the console; files gone from the disk since they
// were read fail at once, as the session's first lines.
StartedPart startPart(CliRun &run, const RemoteDevice &device, QList<OutgoingFile> files, PartNumber part,
                      SendProgress &progress);

// What a part does beside its own files: the files that ended of the part started after it
// (kept for that part), and that part started once few of this one's files are left, so that
// its request is answered while they still go.
struct PartOverlap
{
    std::function<void()> startNext; // empty for the last part
    QList<TransferItem> *othersEnded = nullptr;
};

// Follows a session started by startPart and reports it on the console: each file as it ends,
// or a request that failed as one line for all its files.
QCoro::Task<PartEnd> sendPart(CliRun &run, RemoteDevice device, StartedPart started, PartNumber part,
                              SendProgress &progress, PartOverlap overlap);

} // namespace quorvel::cli
