#include "cli/console.h"

#include "core/logging/app_log.h"

#include <QStringBuilder>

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

QByteArray Console::eventLine(const char *name, Json fields)
{
    Json line;
    line["event"] = name;
    for (auto &[key, value] : fields.items())
        line[key] = std::move(value);
    const QByteArray text = toJsonBytes(line);
    QByteArray bytes;
    bytes.reserve(text.size() + 1);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // In valid UTF-8, 0xC2 then 0x80 to 0x9F is exactly a C1 control.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (static_cast<unsigned char>(text[i]) == 0xC2 && next >= 0x80 && next <= 0x9F) {
            bytes += "\\u00" + QByteArray::number(next, 16).rightJustified(2, '0');
            ++i;
        } else if (text[i] == '\x7F') {
            bytes += "\\u007f";
        } else {
            bytes += text[i];
        }
    }
    return bytes + '\n';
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
