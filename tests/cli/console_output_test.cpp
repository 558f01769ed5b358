#include "cli/console.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

using namespace Qt::StringLiterals;

namespace {

const QString russian = u"Принято файлов: 3 — «отчёт за май.pdf»"_s;

// Redirected output (a file, a pipe to another program) is UTF-8 on every system: what reads
// it cannot know the console's code page.
TEST(ConsoleOutput, RedirectedOutputIsUtf8)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.txt"_s);
    FILE *stream = std::fopen(QFile::encodeName(path).constData(), "wb");
    ASSERT_NE(stream, nullptr);
    quorvel::cli::writeText(stream, russian.toUtf8());
    std::fclose(stream);

    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), russian.toUtf8());
}

#if defined(_WIN32)

// The test's console (or one made for it), whose screen the test reads back as the user
// would see it.
class OwnConsole : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!GetConsoleWindow())
            AllocConsole();
        m_screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        DWORD mode = 0;
        if (m_screen == INVALID_HANDLE_VALUE || !GetConsoleMode(m_screen, &mode))
            GTEST_SKIP() << "no console to write to (Wine gives one only to a program started on a terminal)";
        // A second handle for the stream: fclose closes its own.
        HANDLE duplicate = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), m_screen, GetCurrentProcess(), &duplicate, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
        m_stream = _fdopen(_open_osfhandle(reinterpret_cast<intptr_t>(duplicate), _O_WRONLY), "w");
        ASSERT_NE(m_stream, nullptr);
    }

    void TearDown() override
    {
        if (m_stream)
            std::fclose(m_stream);
        if (m_screen != INVALID_HANDLE_VALUE)
            CloseHandle(m_screen);
    }

    COORD cursor() const
    {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        GetConsoleScreenBufferInfo(m_screen, &info);
        return info.dwCursorPosition;
    }

    // The characters of the screen from the start of row on, as many as length.
    QString shownAt(SHORT row, int length) const
    {
        std::wstring shown(static_cast<size_t>(length), L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(m_screen, shown.data(), static_cast<DWORD>(length), COORD{0, row}, &read);
        return QString::fromStdWString(shown.substr(0, read));
    }

    HANDLE m_screen = INVALID_HANDLE_VALUE;
    FILE *m_stream = nullptr;
};

// The console reads bytes in its own code page (866 or 1251 on a Russian system), so UTF-8
// bytes would show as mojibake: it must be given the text.
TEST_F(OwnConsole, CyrillicIsShownAsWritten)
{
    const SHORT row = cursor().Y;
    quorvel::cli::writeText(m_stream, (russian + u'\n').toUtf8());

    EXPECT_EQ(shownAt(row, static_cast<int>(russian.size())), russian);
    EXPECT_EQ(cursor().Y, row + 1);
}

// The progress line goes back to its start and clears the rest: the sequence must act, not
// show up as "←[K".
TEST_F(OwnConsole, ProgressLineRewritesItself)
{
    const SHORT row = cursor().Y;
    quorvel::cli::writeText(m_stream, "sending 10%  part 1 of 2");
    quorvel::cli::writeText(m_stream, "\r\x1b[Ksending 55%");

    EXPECT_EQ(shownAt(row, 24).trimmed(), u"sending 55%"_s);
}

#endif

} // namespace
