// Any name and relative path from a peer: the sanitised name is non-empty, at most 180 units,
// and has no separator, reserved character, "." or ".."; the folders are safe pieces too, so
// the joined path stays under the save folder. By Windows' rules no piece names a device.

#include "core/util/file_names.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

bool safePiece(const QString &piece)
{
    if (piece.isEmpty() || piece.size() > 180 || piece == u"."_s || piece == u".."_s)
        return false;
    for (const QChar c : piece) {
        if (c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>'
            || c == u'|' || c.unicode() < 0x20)
            return false;
    }
    return true;
}

// The part before the first dot, spaces at its end dropped, is what Windows compares.
bool namesDevice(const QString &piece)
{
    QString base = piece.left(piece.indexOf(u'.')).toUpper();
    while (base.endsWith(u' '))
        base.chop(1);
    static const QStringList devices = {u"CON"_s, u"PRN"_s, u"AUX"_s, u"NUL"_s};
    if (devices.contains(base))
        return true;
    static const QStringList ports = {u"COM"_s, u"LPT"_s};
    static const QString digits = u"123456789\u00B9\u00B2\u00B3"_s;
    return base.size() == 4 && ports.contains(base.left(3)) && digits.contains(base.at(3));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first half is the name, the rest the relative path.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype half = text.size() / 2;
    // Both systems' rules, whichever this build runs on.
    for (const auto system : {quorvel::NameSystem::windows, quorvel::NameSystem::others}) {
        const QString name = quorvel::sanitizeFileName(text.left(half), system);
        const bool windows = system == quorvel::NameSystem::windows;
        if (!safePiece(name) || (windows && namesDevice(name)))
            std::abort();
        const QStringList dirs = quorvel::sanitizeRelativeDirs(text.mid(half), system);
        for (const QString &dir : dirs) {
            if (!safePiece(dir) || (windows && namesDevice(dir)))
                std::abort();
        }
        const QString root = u"/save"_s;
        const QString joined = QDir::cleanPath(root + u'/' + (dirs + QStringList{name}).join(u'/'));
        if (!joined.startsWith(root + u'/'))
            std::abort();
    }
    return 0;
}
