// Standard input on Windows: a console handle cannot be watched by the event loop, so a reader
// thread posts the lines.

#include "cli/console.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QPointer>

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace quorvel::cli {

namespace {

// Touched only on the event loop's thread; the reader thread posts to it.
QPointer<ConsoleInput> currentInput;

} // namespace

struct ConsoleInput::Platform
{
};

ConsoleInput::ConsoleInput()
    : m_platform(std::make_unique<Platform>())
{
    currentInput = this;
    // Blocked in getline until a line or the end comes; never joined, the process ends with it.
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [text = QString::fromStdString(line).trimmed()] {
                if (currentInput)
                    emit currentInput->lineRead(text);
            }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
            if (currentInput)
                emit currentInput->closed();
        }, Qt::QueuedConnection);
    }).detach();
}

ConsoleInput::~ConsoleInput() = default;

namespace {

// "\x1b[K", clear to the end of the line, done with the console's own calls: its terminal
// sequences are off by default and missing before Windows 10 (and in Wine's console).
void clearToLineEnd(HANDLE console)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console, &info) || info.dwCursorPosition.X >= info.dwSize.X)
        return;
    const auto length = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
    DWORD done = 0;
    FillConsoleOutputCharacterW(console, L' ', length, info.dwCursorPosition, &done);
    FillConsoleOutputAttribute(console, info.wAttributes, length, info.dwCursorPosition, &done);
}

} // namespace

void writeText(FILE *stream, const QByteArray &utf8)
{
    std::fflush(stream);
    const auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stream);
        std::fflush(stream);
        return;
    }
    const QList<QByteArray> pieces = utf8.split('\x1b');
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QByteArray piece = pieces[i];
        if (i > 0) {
            if (piece.startsWith("[K")) {
                clearToLineEnd(console);
                piece.remove(0, 2);
            } else {
                piece.prepend('\x1b');
            }
        }
        const std::wstring text = QString::fromUtf8(piece).toStdWString();
        DWORD written = 0;
        WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
}

void discardTypedAhead()
{
    // Only keys the reader thread has not taken yet: a line it is reading is the console's own.
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode))
        FlushConsoleInputBuffer(input);
}

void useParentConsole()
{
    // A program for the console has its console already; so has one started by another
    // program with its output redirected, which keeps its handles.
    if (GetConsoleWindow() || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // The C runtime set its streams up at start, without a console; a stream that was
    // redirected then keeps its file or pipe.
    const auto reopen = [](FILE *stream, const wchar_t *device, const wchar_t *mode) {
        const int descriptor = _fileno(stream);
        if (descriptor < 0 || _get_osfhandle(descriptor) < 0)
            _wfreopen(device, mode, stream);
    };
    reopen(stdout, L"CONOUT$", L"w");
    reopen(stderr, L"CONOUT$", L"w");
    reopen(stdin, L"CONIN$", L"r");
}

} // namespace quorvel::cli
