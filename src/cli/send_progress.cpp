/*
 * Keeps the byte counts of a send and renders them as one console line. Completed files add up
 * across sessions, while the figures for files under way are rebuilt from each snapshot given to
 * follow. The line shows the state left by the last such call, speed included.
 */
#include "cli/send_progress.h"

#include "cli/console.h"

#include <QStringBuilder>

using namespace Qt::StringLiterals;

namespace quorvel::cli {

namespace {

// Minutes are not carried into hours: 65 gives 1:05 and 3700 gives 61:40.
QString clock(qint64 seconds)
{
    return QString::number(seconds / 60) % u':' % QString::number(seconds % 60).rightJustified(2, u'0');
}

} // namespace

void SendProgress::completedItem(const TransferItem &item)
{
    // sendPart and the repeated snapshots both report the same completed file; its id makes the
    // size count once.
    if (!done.contains(item.id)) {
        done.insert(item.id);
        doneBytes += item.meta.size;
    }
}

SendProgress::Seen SendProgress::follow(const QString &sessionId, const QList<TransferItem> &snapshot, Timestamp now)
{
    Seen seen;
    // Starting from zero keeps a file that has since completed from being counted here as well as
    // in doneBytes.
    currentBytes = 0;
    current = 0;
    currentName.clear();
    for (const TransferItem &item : snapshot) {
        if (item.sessionId != sessionId || item.direction != TransferDirection::outgoing)
            continue;
        if (item.status == TransferStatus::declined)
            seen.declined = true;
        if (item.status == TransferStatus::completed) {
            seen.started = true;
            completedItem(item);
        }
        if (item.status == TransferStatus::inProgress) {
            seen.started = true;
            currentBytes += item.bytesTransferred;
            ++current;
            // Newest first: the last one seen is the earliest in the session's order.
            currentName = item.meta.rel.value_or(item.meta.name);
        }
    }
    bytesPerSecond = meter.update(sentBytes(), now);
    return seen;
}

QString SendProgress::line() const
{
    constexpr int width = 24;
    const double share = totalBytes > 0 ? std::min(1.0, static_cast<double>(sentBytes()) / totalBytes) : 0;
    // Rounded down, so 0.999 fills 23 of 24 and reads 99%; the cap at 1 keeps the width left from
    // going negative.
    const int filled = static_cast<int>(share * width);
    QString text = u'[' % QString(filled, u'#') % QString(width - filled, u'-') % u"] "_s
                   % QString::number(static_cast<int>(share * 100)).rightJustified(3) % u"%  "_s
                   % QString::number(completed + failed) % u'/' % QString::number(files);
    if (bytesPerSecond > 0) {
        const auto remaining =
            static_cast<qint64>(static_cast<double>(std::max<qint64>(0, totalBytes - sentBytes())) / bytesPerSecond);
        text += u"  "_s % humanBytes(static_cast<qint64>(bytesPerSecond)) % u"/s  ETA "_s % clock(remaining);
    }
    if (!currentName.isEmpty())
        text += u"  "_s % Console::shown(currentName);
    if (current > 1)
        text += u" +"_s % QString::number(current - 1);
    return text;
}

} // namespace quorvel::cli
