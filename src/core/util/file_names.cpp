#include "core/util/file_names.h"

#include "core/util/fs_path.h"

#include <QDir>
#include <QStringBuilder>

#include <array>
#include <cmath>
#include <filesystem>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const QString fallbackName = u"file"_s;

bool isReserved(char32_t codePoint)
{
    static constexpr std::u32string_view reserved = U"<>:\"/\\|?*";
    return codePoint < 32 || reserved.find(codePoint) != std::u32string_view::npos;
}

// Windows opens these as devices, in any case and whatever follows the first dot, so a file
// stored under such a name goes to the device or nowhere. It reads ¹, ² and ³ as digits too.
bool namesWindowsDevice(const QString &name)
{
    static const QStringList devices = {u"CON"_s, u"PRN"_s, u"AUX"_s, u"NUL"_s};
    static const QString digits = u"123456789\u00B9\u00B2\u00B3"_s;
    QString base = name.left(name.indexOf(u'.'));
    // The system drops the spaces that end the part before the dot.
    while (base.endsWith(u' '))
        base.chop(1);
    if (devices.contains(base, Qt::CaseInsensitive))
        return true;
    const bool port = base.startsWith(u"COM"_s, Qt::CaseInsensitive) || base.startsWith(u"LPT"_s, Qt::CaseInsensitive);
    return port && base.size() == 4 && digits.contains(base.back());
}

bool isDotName(const QString &name)
{
    return name == u"."_s || name == u".."_s;
}

// The text from the last "." on, unless that dot starts the name.
QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.mid(dot) : QString();
}

// The first count units of text, one fewer when the cut would split a surrogate pair.
QString leftWhole(const QString &text, qsizetype count)
{
    if (count > 0 && count < text.size() && text.at(count - 1).isHighSurrogate() && text.at(count).isLowSurrogate())
        --count;
    return text.left(count);
}

QString shortened(const QString &name)
{
    const QString extension = extensionOf(name);
    const qsizetype stemRoom = maxFileNameLength - extension.size();
    // An extension that leaves no room for the stem is no extension worth keeping.
    if (stemRoom < 1)
        return leftWhole(name, maxFileNameLength);
    return leftWhole(name, stemRoom) + extension;
}

qsizetype utf8Length(char32_t codePoint)
{
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

qsizetype utf8Length(const QString &text)
{
    return text.toUtf8().size();
}

// The longest start of text, in whole characters, whose UTF-8 takes at most bytes.
QString leftWithinBytes(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const char32_t codePoint = pair ? QChar::surrogateToUcs4(text.at(end), text.at(end + 1)) : text.at(end).unicode();
        used += utf8Length(codePoint);
        if (used > bytes)
            break;
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

// stem + suffix + extension within the byte limit, the stem giving way; an extension that
// leaves the stem no room is cut with the rest.
QString withinBytes(const QString &stem, const QString &suffix, const QString &extension)
{
    const QString whole = stem + suffix + extension;
    if (utf8Length(whole) <= maxFileNameBytes)
        return whole;
    const QString stemLeft = leftWithinBytes(stem, maxFileNameBytes - utf8Length(suffix) - utf8Length(extension));
    if (!stemLeft.isEmpty())
        return stemLeft + suffix + extension;
    return leftWithinBytes(stem + extension, maxFileNameBytes - utf8Length(suffix)) + suffix;
}

// The name cut to the system's limits, keeping its extension where there is room for it.
QString fitted(const QString &name, NameSystem system)
{
    const QString cut = name.size() > maxFileNameLength ? shortened(name) : name;
    if (system == NameSystem::windows)
        return cut;
    const QString extension = extensionOf(cut);
    return withinBytes(cut.left(cut.size() - extension.size()), QString(), extension);
}

// Anything at all standing at the name takes it: a folder, a file, or a link of any kind,
// looked at itself and never followed, for a link that points nowhere would otherwise pass for
// a free name and lead the new file to wherever it points.
bool isTaken(const std::filesystem::path &candidate)
{
    const auto exists = [](const std::filesystem::path &path) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
        if (status.type() == std::filesystem::file_type::not_found)
            return false;
        if (error)
            throw std::filesystem::filesystem_error("existence check failed", path, error);
        return true;
    };
    std::filesystem::path partial = candidate;
    partial += ".part";
    return exists(candidate) || exists(partial);
}

// Windows drops the dots and spaces that end a name given in the ordinary form, and keeps them
// in the "\\?\" form: a name ending in either would be one file in one form and another file,
// or none, in the other. So none is left at the end, however they alternate.
QString withoutDotsOrSpacesAtTheEnd(const QString &name)
{
    qsizetype end = name.size();
    while (end > 0 && (name.at(end - 1) == u'.' || name.at(end - 1).isSpace()))
        --end;
    return name.left(end);
}

QString windowsName(const QString &cleaned)
{
    QString name = withoutDotsOrSpacesAtTheEnd(cleaned);
    if (namesWindowsDevice(name))
        name.prepend(u'_');
    // A cut can end on a dot or a space, and leave a device name followed only by spaces, so
    // the name is looked at again once it fits.
    name = withoutDotsOrSpacesAtTheEnd(fitted(name, NameSystem::windows));
    if (namesWindowsDevice(name))
        name = withoutDotsOrSpacesAtTheEnd(fitted(u'_' + name, NameSystem::windows));
    // Nothing but dots and spaces, before or after the cut.
    return name.isEmpty() ? fallbackName : name;
}

} // namespace

QString joinPath(const QString &dir, const QString &name)
{
    // One separator throughout: a folder chosen in a dialog comes with '/' on Windows, where a
    // path shown or logged must read as Windows writes it.
    const QString base = QDir::toNativeSeparators(dir);
    const QChar separator = QDir::separator();
    if (base.endsWith(separator))
        return base + name;
    return base % separator % name;
}

NameSystem runningNameSystem()
{
#ifdef Q_OS_WIN
    return NameSystem::windows;
#else
    return NameSystem::others;
#endif
}

QString sanitizeFileName(const QString &name, NameSystem system)
{
    QString unified = name;
    unified.replace(u'\\', u'/');
    const QString lastPiece = unified.mid(unified.lastIndexOf(u'/') + 1).trimmed();

    QString cleaned;
    cleaned.reserve(lastPiece.size());
    for (const char32_t codePoint : lastPiece.toUcs4()) {
        if (isReserved(codePoint))
            cleaned += u'_';
        else
            cleaned += QString::fromUcs4(&codePoint, 1);
    }

    qsizetype end = cleaned.size();
    while (end > 0 && cleaned.at(end - 1) == u'.')
        --end;
    cleaned = cleaned.left(end).trimmed();

    if (system == NameSystem::windows)
        return windowsName(cleaned);
    // ".. ." loses its trailing dot and then its space, and would come out as "..".
    if (cleaned.isEmpty() || isDotName(cleaned))
        return fallbackName;
    return fitted(cleaned, system);
}

QStringList sanitizeRelativeDirs(const std::optional<QString> &rel, NameSystem system)
{
    if (!rel)
        return {};
    QString unified = *rel;
    unified.replace(u'\\', u'/');
    QStringList pieces = unified.split(u'/');
    if (pieces.size() < 2)
        return {};
    pieces.removeLast();

    QStringList dirs;
    for (const QString &piece : std::as_const(pieces)) {
        const QString trimmed = piece.trimmed();
        if (trimmed.isEmpty() || isDotName(trimmed) || trimmed.contains(u':'))
            continue;
        const QString safe = sanitizeFileName(trimmed, system);
        // A piece that only sanitises to the fallback name (all dots, say) names no folder.
        if (safe.isEmpty() || (safe == fallbackName && trimmed != fallbackName))
            continue;
        dirs.append(safe);
        if (dirs.size() == maxRelativeDirs)
            break;
    }
    return dirs;
}

QString uniquePathIn(const QString &dir, const QString &name, NameSystem system)
{
    const QString candidate = joinPath(dir, name);
    if (!isTaken(toFsPath(candidate)))
        return candidate;

    const QString extension = extensionOf(name);
    const QString stem = name.left(name.size() - extension.size());
    for (qint64 n = 1;; ++n) {
        const QString suffix = u" ("_s % QString::number(n) % u')';
        const QString numbered =
            joinPath(dir, system == NameSystem::others ? withinBytes(stem, suffix, extension) : stem + suffix + extension);
        if (!isTaken(toFsPath(numbered)))
            return numbered;
    }
}

QString formatBytes(double bytes)
{
    static const std::array units = {u"Б"_s, u"КБ"_s, u"МБ"_s, u"ГБ"_s, u"ТБ"_s};
    double value = bytes;
    size_t unit = 0;
    while (value >= 1024 && unit < units.size() - 1) {
        value /= 1024;
        ++unit;
    }

    const int decimals = unit == 0 ? 0 : 1;
    const double scale = decimals == 0 ? 1.0 : 10.0;
    const double scaled = value * scale;
    // Beyond 2^52 every double is a whole number and there is nothing left to round.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 0x1p52)
        return QString::number(value, 'f', decimals) % u' ' % units[unit];

    // Round the exact value half up: fma gives the part of value * scale that the product
    // lost, so a tie such as 1.25 is seen as a tie and 1.2499.. is not mistaken for one.
    const double lost = std::fma(value, scale, -scaled);
    double whole = std::floor(scaled);
    if ((scaled - whole) + lost >= 0.5)
        whole += 1;
    const auto units10 = static_cast<qint64>(whole);
    const QString number = decimals == 0
        ? QString::number(units10)
        : QString::number(units10 / 10) % u'.' % QString::number(std::abs(units10 % 10));
    return number % u' ' % units[unit];
}

} // namespace quorvel
