/*
 * Turns a Range header into one of three answers. What cannot be parsed falls back to the whole
 * file, while a well-formed range that holds no byte of the file is unsatisfiable.
 */
#include "core/web/byte_range.h"

#include <QByteArray>

#include <limits>
#include <optional>

namespace quorvel::web {

namespace {

// Digits only, and no more than a qint64 holds.
std::optional<qint64> number(QByteArrayView text)
{
    // Eighteen digits stay below the qint64 limit of about 9.2e18, so the loop cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace

std::variant<WholeFile, ByteRange, Unsatisfiable> requestedRange(QByteArrayView header, qint64 size)
{
    const QByteArray text = header.toByteArray().trimmed();
    if (!text.startsWith("bytes="))
        return WholeFile{};
    const QByteArray ranges = text.mid(6).trimmed();
    if (ranges.contains(','))
        return WholeFile{};
    const qsizetype dash = ranges.indexOf('-');
    if (dash < 0)
        return WholeFile{};
    const QByteArray from = ranges.left(dash).trimmed();
    const QByteArray to = ranges.mid(dash + 1).trimmed();
    if (from.isEmpty()) { // the last n bytes
        const std::optional<qint64> tail = number(to);
        if (!tail)
            return WholeFile{};
        if (*tail == 0 || size == 0)
            return Unsatisfiable{};
        // "bytes=-500" gives 500..999 for a file of 1000 bytes; for one of 300 the tail is cut to
        // the file and gives 0..299.
        return ByteRange{size - std::min(*tail, size), size - 1};
    }
    const std::optional<qint64> first = number(from);
    // An open end, as in "bytes=200-", becomes the largest value and is cut to the last byte
    // below.
    const std::optional<qint64> last = to.isEmpty() ? std::optional<qint64>(std::numeric_limits<qint64>::max()) : number(to);
    if (!first || !last || *last < *first)
        return WholeFile{};
    // This also catches every start in an empty file, so size - 1 below is never negative.
    if (*first >= size)
        return Unsatisfiable{};
    return ByteRange{*first, std::min(*last, size - 1)};
}

} // namespace quorvel::web
