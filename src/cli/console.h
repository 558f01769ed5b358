#pragma once

#include "core/util/json_text.h"

#include <QObject>
#include <QString>

#include <cstdio>
#include <memory>

namespace quorvel::cli {

// Where the command line writes: plain lines, or JSON lines with --json. Texts that came from
// a peer or the disk must pass through shown() first, so that no escape sequence of theirs
// reaches the terminal.
class Console
{
public:
    explicit Console(bool json);

    bool json() const { return m_json; }
    bool isTerminal() const { return m_terminal; }

    void line(const QString &text);
    void error(const QString &text);
    // One JSON object on a line of its own, with "event" first.
    void event(const char *name, Json fields = Json::object());
    // The bytes of such a line. The JSON writer escapes the C0 controls but writes those of
    // the C1 range (U+0080 to U+009F), DEL, the line separators and the invisible formatting
    // characters as they are, and a terminal acts on the first or shows the line changed by
    // the others; here they are \u escapes too, which read back as the same text.
    static QByteArray eventLine(const char *name, Json fields);
    // Rewrites the current terminal line (a progress bar); only on a terminal.
    void status(const QString &text);

    static QString shown(const QString &text);

private:
    void endStatus();
    void write(FILE *stream, const QByteArray &bytes);

    bool m_json;
    bool m_terminal;
    bool m_statusShown = false;
};

// Writes UTF-8 text to stdout or stderr and flushes it. A Windows console is given the text
// itself, since it would read bytes in its own code page (866 for Russian); a file or a pipe,
// and any POSIX terminal, gets the UTF-8 bytes.
void writeText(FILE *stream, const QByteArray &utf8);

// The desktop build of the Windows program has no console of its own: given a command, it
// writes to the console of the shell that started it, when there is one. Elsewhere nothing.
void useParentConsole();

// Drops what was typed on a terminal and not yet read, a line half typed included: keys pressed
// before a question was put are no answer to it. Nothing for a file or a pipe.
void discardTypedAhead();

// "1.5 MB": sizes for the English texts of the command line.
QString humanBytes(qint64 bytes);

// Lines typed on standard input, delivered on the event loop; closed() at its end.
class ConsoleInput : public QObject
{
    Q_OBJECT

public:
    ConsoleInput();
    ~ConsoleInput() override;

signals:
    void lineRead(const QString &line);
    void closed();

private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
};

} // namespace quorvel::cli
