#pragma once

#include <QByteArrayView>
#include <QtGlobal>

#include <variant>

namespace quorvel::web {

// The bytes first..last (both included) of a file.
struct ByteRange
{
    qint64 first = 0;
    qint64 last = 0;

    qint64 length() const { return last - first + 1; }
    friend bool operator==(const ByteRange &, const ByteRange &) = default;
};

struct WholeFile
{
    friend bool operator==(const WholeFile &, const WholeFile &) = default;
};
struct Unsatisfiable
{
    friend bool operator==(const Unsatisfiable &, const Unsatisfiable &) = default;
};

// What a Range header asks of a file of size bytes: one range (206), none that the file has
// (416), or the whole file (200) for no header, a header this server does not take (another
// unit, several ranges) or one it cannot read, as a server that ignores Range would.
std::variant<WholeFile, ByteRange, Unsatisfiable> requestedRange(QByteArrayView header, qint64 size);

} // namespace quorvel::web
