/*
 * Carries out the small computations of the transfer models: totals, state names, progress,
 * display paths and cancellation. Apart from cancelling, these functions change nothing they are
 * called on; an item moves forward when its holder swaps it for the value copyWith returns. A
 * cancelled item is a failed one with a fixed error text, and a token goes from live to cancelled
 * once, with no way back.
 */
#include "core/models/transfer.h"

#include <QStringBuilder>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace quorvel {

qint64 IncomingTransferSession::totalBytes() const
{
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    qint64 total = 0;
    for (const FileMeta &file : files) {
        // A negative size counts as zero. That keeps total between 0 and most, so most - total
        // below cannot overflow.
        const qint64 size = std::max<qint64>(file.size, 0);
        total = size > most - total ? most : total + size;
    }
    return total;
}

QString directionName(TransferDirection direction)
{
    return direction == TransferDirection::outgoing ? u"outgoing"_s : u"incoming"_s;
}

QString toString(TransferDirection direction)
{
    return u"TransferDirection."_s % directionName(direction);
}

QString toString(TransferStatus status)
{
    const auto name = [status] {
        switch (status) {
        case TransferStatus::awaitingApproval:
            return u"awaitingApproval"_s;
        case TransferStatus::inProgress:
            return u"inProgress"_s;
        case TransferStatus::completed:
            return u"completed"_s;
        case TransferStatus::declined:
            return u"declined"_s;
        case TransferStatus::failed:
            return u"failed"_s;
        }
        return QString();
    };
    return u"TransferStatus."_s % name();
}

bool isActive(TransferStatus status)
{
    return status == TransferStatus::awaitingApproval || status == TransferStatus::inProgress;
}

TransferItem TransferItem::copyWith(const TransferItemChange &change) const
{
    TransferItem next = *this;
    if (change.status)
        next.status = *change.status;
    if (change.bytesTransferred)
        next.bytesTransferred = *change.bytesTransferred;
    if (change.bytesPerSecond)
        next.bytesPerSecond = *change.bytesPerSecond;
    if (change.error)
        next.error = change.error;
    if (change.savedPath)
        next.savedPath = change.savedPath;
    if (change.finishedAt)
        next.finishedAt = change.finishedAt;
    if (change.encryption)
        next.encryption = change.encryption;
    return next;
}

double TransferItem::progress() const
{
    // The clamp holds the result at 1.0 when more bytes are counted than announced: 150 of 100
    // gives 1.0, not 1.5.
    if (meta.size > 0)
        return std::clamp(static_cast<double>(bytesTransferred) / static_cast<double>(meta.size), 0.0, 1.0);
    return status == TransferStatus::completed ? 1.0 : 0.0;
}

bool TransferItem::isCancelled() const
{
    return status == TransferStatus::failed && error == QStringView(cancelledErrorText);
}

QString OutgoingFile::pathInsideFolder() const
{
    if (!relativePath) {
        // With no separator both searches give -1, and mid(0) returns the whole path.
        const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
        return path.mid(cut + 1);
    }
    const qsizetype slash = relativePath->indexOf(u'/');
    return slash < 0 ? *relativePath : relativePath->mid(slash + 1);
}

void CancellationToken::cancel()
{
    if (m_cancelled)
        return;
    // Set before the signal, so a slot called directly by it already sees isCancelled() as true;
    // the check above keeps a second call from emitting again.
    m_cancelled = true;
    emit cancelled();
}

const char *TransferCancelled::what() const noexcept
{
    return "Передача отменена";
}

QString TransferCancelled::message()
{
    return u"Передача отменена"_s;
}

} // namespace quorvel
