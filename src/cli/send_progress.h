#pragma once

#include "core/models/transfer.h"
#include "core/transfer/speed_meter.h"

#include <QList>
#include <QSet>
#include <QString>

namespace quorvel::cli {

// Where the whole send stands: the files that finished in every part so far, and the bytes of
// those on their way, several at a time.
struct SendProgress
{
    qsizetype files = 0;
    qint64 totalBytes = 0;
    int completed = 0;
    int failed = 0;
    QSet<QString> done; // completed items, whether seen finished or in a snapshot first
    qint64 doneBytes = 0;
    qint64 currentBytes = 0; // of every file under way
    int current = 0;         // files under way
    QString currentName;     // the earliest of them in the session's order
    // Of the whole send: the rates of files under way together say little when each of many
    // small ones lasts a moment.
    SpeedMeter meter{currentTimestamp()};
    double bytesPerSecond = 0;

    void completedItem(const TransferItem &item);
    qint64 sentBytes() const { return doneBytes + currentBytes; }

    // Takes the outgoing items of that session from a snapshot (newest first), at time now.
    struct Seen
    {
        bool declined = false;
        bool started = false; // an upload was seen, under way or done
    };
    Seen follow(const QString &sessionId, const QList<TransferItem> &snapshot, Timestamp now);

    // The terminal's progress line: bar, share of all bytes, files ended, rate and time left,
    // and the file under way ("+N" for the others beside it).
    QString line() const;
};

} // namespace quorvel::cli
