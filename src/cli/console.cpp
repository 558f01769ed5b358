#include "cli/console.h"

#include "core/logging/app_log.h"
#include "core/util/visible_text.h"

#include <QStringBuilder>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace quorvel::cli {

Console::Console(bool json)
    : m_json(json)
    , m_terminal(isatty(fileno(stdout)) != 0)
{
}

QString Console::shown(const QString &text)
{
    return escapeControlCharacters(text);
}

void Console::write(FILE *stream, const QByteArray &bytes)
{
    writeText(stream, bytes);
}

void Console::endStatus()
{
    if (std::exchange(m_statusShown, false))
        write(stdout, "\n");
}

void Console::line(const QString &text)
{
    endStatus();
    write(stdout, text.toUtf8() + '\n');
}

void Console::error(const QString &text)
{
    endStatus();
    write(stderr, text.toUtf8() + '\n');
}

namespace {

// What the JSON writer leaves as it is but a terminal acts on (the C1 controls and DEL) or what
// changes how the rest of the line looks without showing itself (line separators and the
// invisible formatting characters): the same set Console::shown escapes, bar the C0 controls.
bool isEscapedInJson(char32_t codePoint)
{
    return codePoint == 0x7F || (codePoint >= 0x80 && codePoint < 0xA0) || codePoint == 0x2028
           || codePoint == 0x2029 || isInvisibleFormatting(codePoint);
}

QString jsonEscape(char16_t unit)
{
    return u"\\u"_s + QString::number(unit, 16).rightJustified(4, u'0');
}

} // namespace

QByteArray Console::eventLine(const char *name, Json fields)
{
    Json line;
    line["event"] = name;
    for (auto &[key, value] : fields.items())
        line[key] = std::move(value);
    const QByteArray text = toJsonBytes(line);
    // Plain ASCII below DEL holds nothing to escape, and most lines are that.
    if (std::all_of(text.cbegin(), text.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x7F; }))
        return text + '\n';
    // Such characters can only stand inside strings, where \u escapes read back as the same text.
    const QString decoded = QString::fromUtf8(text);
    QString escaped;
    escaped.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const char16_t unit = decoded.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < decoded.size() && decoded.at(i + 1).isLowSurrogate()) {
            const char16_t low = decoded.at(i + 1).unicode();
            if (isEscapedInJson(QChar::surrogateToUcs4(unit, low)))
                escaped += jsonEscape(unit) % jsonEscape(low);
            else
                escaped += decoded.mid(i, 2);
            ++i;
        } else if (isEscapedInJson(unit)) {
            escaped += jsonEscape(unit);
        } else {
            escaped += QChar(unit);
        }
    }
    return escaped.toUtf8() + '\n';
}

void Console::event(const char *name, Json fields)
{
    write(stdout, eventLine(name, std::move(fields)));
}

void Console::status(const QString &text)
{
    if (!m_terminal || m_json)
        return;
    m_statusShown = true;
    write(stdout, "\r\x1b[K" + text.toUtf8());
}

QString humanBytes(qint64 bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return (unit == 0 ? QString::number(bytes) : QString::number(value, 'f', 1)) % u' '
           % QString::fromLatin1(units[unit]);
}

} // namespace quorvel::cli
