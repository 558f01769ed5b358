/*
 * Tests the log from the formatting of one record to the file it ends up in. A logging call puts
 * the record in memory at once, listeners hear it when the event loop next runs, and after a
 * successful attachFile it also goes to the file, behind the records made earlier. Each AppLog
 * test builds its own log, so no records pass between tests, and those that need files use a
 * temporary folder. The time zone test changes TZ for the whole process and puts it back.
 */
#include "core/logging/app_log.h"

#include "core/util/visible_text.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

using namespace Qt::StringLiterals;
using quorvel::AppLog;
using quorvel::LogLevel;
using quorvel::LogRecord;

namespace {

// Built from local clock fields, so a formatted record shows these same digits in whatever zone
// the test runs.
quorvel::Timestamp localTime(int hour, int minute, int second, int millisecond)
{
    const QDateTime time(QDate(2024, 1, 2), QTime(hour, minute, second, millisecond));
    return quorvel::Timestamp(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

// A file that cannot be opened reads as empty, so a test expecting text in it fails at its own
// check.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives an empty path unless exactly one log file is there, so a missing or a second file shows up
// as empty text in the caller.
QString onlyLogFile(const QString &directory)
{
    const QStringList names = QDir(directory).entryList({u"quorvel-*.log"_s}, QDir::Files);
    return names.size() == 1 ? QDir(directory).filePath(names.first()) : QString();
}

TEST(LogRecord, FormatsColumnsErrorAndStack)
{
    const auto at = localTime(9, 5, 3, 7);
    struct Case
    {
        LogRecord record;
        QString line;
    };
    // The level is padded to five characters and the tag to nine, each followed by two spaces. A
    // longer tag such as "discoveryX" is not cut; it pushes the message one place to the right.
    const std::vector<Case> cases = {
        {{at, LogLevel::warning, u"discovery"_s, u"m"_s, {}, {}}, u"09:05:03.007  WARN   discovery  m"_s},
        {{at, LogLevel::info, u"discoveryX"_s, u"m"_s, {}, {}}, u"09:05:03.007  INFO   discoveryX  m"_s},
        {{at, LogLevel::debug, u"app"_s, u"m"_s, {}, {}}, u"09:05:03.007  DEBUG  app        m"_s},
        {{at, LogLevel::error, u"app"_s, u"m"_s, u"boom"_s, u"#0 a\n#1 b"_s},
         u"09:05:03.007  ERROR  app        m  |  boom\n#0 a\n#1 b"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.record.format(true), c.line);
    // Without the stack the error text still stays on the line.
    EXPECT_EQ(cases.back().record.format(false), u"09:05:03.007  ERROR  app        m  |  boom"_s);
}

// The time of a line comes from an offset looked up once in a while: around every change of a
// zone's offset, whole, half and three-quarter hours, it must still read as the C library says.
TEST(LogRecord, TimeOfDayFollowsTheZonesOffsetChanges)
{
#if defined(Q_OS_WIN)
    GTEST_SKIP() << "the zone comes from the system's settings here, not from TZ";
#else
    const QByteArray savedZone = qgetenv("TZ");
    // Runs even when an ASSERT leaves the test early; otherwise later tests in this process would
    // read local time in the wrong zone.
    const auto restore = qScopeGuard([&savedZone] {
        if (savedZone.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", savedZone);
        tzset();
    });
    // Ahead and behind UTC, by whole, half and three-quarter hours, one with a half-hour change.
    const char *zones[] = {"Europe/Berlin", "America/St_Johns", "Asia/Kathmandu", "Australia/Lord_Howe",
                           "America/Los_Angeles"};
    for (const char *zone : zones) {
        qputenv("TZ", QByteArray(":") + zone);
        // The C library takes up a changed TZ only when told to read it again.
        tzset();
        const QTimeZone timeZone(zone);
        ASSERT_TRUE(timeZone.isValid()) << zone;
        QDateTime from(QDate(2023, 6, 1), QTime(0, 0), Qt::UTC);
        // Two changes a year where the zone has them, else one ordinary day.
        QList<qint64> moments{from.toMSecsSinceEpoch()};
        // Each step looks for the next change after the last one found. Berlin gives October 2023
        // and March 2024, so three moments with the starting day; Kathmandu has no change ahead
        // and keeps just the starting day.
        for (int change = 0; change < 2; ++change) {
            const QTimeZone::OffsetData next = timeZone.nextTransition(from);
            if (!next.atUtc.isValid())
                break;
            moments.append(next.atUtc.toMSecsSinceEpoch());
            from = next.atUtc;
        }
        for (const qint64 moment : std::as_const(moments)) {
            // In order, as a log's lines come: the last before the change, the change, and on.
            for (const qint64 delta : {-60'000LL, -1LL, 0LL, 1LL, 7 * 60'000LL, 3'600'000LL}) {
                // The moments before a change let the old offset be looked up first, so one kept
                // too long shows as a wrong time at the change or soon after it.
                const quorvel::Timestamp at{std::chrono::milliseconds(moment + delta)};
                EXPECT_EQ(quorvel::localTimeOfDay(at), quorvel::toLocalDateTime(at).time())
                    << zone << " at " << moment + delta;
            }
        }
    }
#endif
}

TEST(AppLog, KeepsTheNewest3000Records)
{
    AppLog log;
    // Logs 3001 records, 0 to 3000, one more than is kept, so "0" is the one dropped.
    for (int i = 0; i <= 3000; ++i)
        log.debug(u"t"_s, QString::number(i));
    const QList<LogRecord> records = log.records();
    ASSERT_EQ(records.size(), 3000);
    EXPECT_EQ(records.first().message, u"1"_s);
    EXPECT_EQ(records.last().message, u"3000"_s);
}

TEST(AppLog, ListenersHearRecordsAfterTheCallInOrder)
{
    AppLog log;
    QStringList heard;
    QObject context;
    log.subscribe(&context, [&heard](const LogRecord &record) { heard.append(record.message); });

    log.info(u"t"_s, u"first"_s);
    log.info(u"t"_s, u"second"_s);
    // Still empty because delivery waits for the event loop; a listener is not called from inside
    // the logging call.
    EXPECT_TRUE(heard.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(heard, (QStringList{u"first"_s, u"second"_s}));
}

TEST(AppLog, FileGetsEarlierRecordsFirstAndCrLfAfterEachRecord)
{
    QTemporaryDir dir;
    AppLog log;
    log.info(u"app"_s, u"before"_s);
    log.attachFile(dir.filePath(u"nested/logs"_s));
    log.error(u"app"_s, u"after"_s, u"boom"_s, u"#0 main"_s);

    ASSERT_EQ(log.directory(), QDir(dir.filePath(u"nested/logs"_s)).absolutePath());
    const QByteArray text = readAll(onlyLogFile(*log.directory()));
    // Only the end of a record carries a carriage return, so two records split into three pieces:
    // the first, the second with the line feed before it, and a last lone line feed. The break
    // before the stack is a bare line feed and does not split.
    const QList<QByteArray> records = text.split('\r');
    ASSERT_EQ(records.size(), 3) << text.toStdString();
    EXPECT_TRUE(records[0].endsWith("app        before"));
    EXPECT_TRUE(records[1].startsWith('\n'));
    EXPECT_TRUE(records[1].endsWith("after  |  boom\n#0 main"));
    EXPECT_EQ(records[2], "\n");
    EXPECT_EQ(log.exportText().count(u'\r'), 0);
}

TEST(AppLog, AttachingPrunesOnlyLogFilesAndNeverTheNewOne)
{
    struct Case
    {
        const char *what;
        QString oldStamp; // the eleven older files: this with 00..10 appended, then "-000000.log"
        QStringList expectedGone;
    };
    // Names that sort above today's come from a clock that was ahead once.
    const std::vector<Case> cases = {
        {"older files", u"quorvel-202001"_s, {u"quorvel-20200100-000000.log"_s, u"quorvel-20200101-000000.log"_s}},
        {"files from the future", u"quorvel-299901"_s,
         {u"quorvel-29990100-000000.log"_s, u"quorvel-29990101-000000.log"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const auto touch = [&dir](const QString &name) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        };
        // Each of these misses the log name pattern in some way, for example by a seven-digit date
        // or an added ".bak", and so must survive the pruning.
        QStringList others = {u"other.log"_s, u"quorvel-notes.txt"_s, u"quorvel-zz.log"_s,
                              u"quorvel-20200101-000000.log.bak"_s, u"quorvel-2020010-000000.log"_s};
        for (int i = 0; i < 11; ++i)
            touch(c.oldStamp + QString::number(i).rightJustified(2, u'0') + u"-000000.log"_s);
        for (const QString &name : others)
            touch(name);

        AppLog log;
        log.attachFile(dir.path());
        log.info(u"test"_s, u"after attaching"_s);
        ASSERT_TRUE(log.directory().has_value());

        const QStringList all = QDir(dir.path()).entryList(QDir::Files);
        for (const QString &name : others)
            EXPECT_TRUE(all.contains(name)) << name.toStdString();
        for (const QString &name : c.expectedGone)
            EXPECT_FALSE(all.contains(name)) << name.toStdString();
        // With eleven old logs, five other files, the new log and two removed, 15 files remain,
        // ten of them logs.
        EXPECT_EQ(all.size(), 11 + others.size() + 1 - c.expectedGone.size());
        // Leaves only log names without the old stamp, which is the new file. In the 2999 case it
        // sorts below all the old ones, so pruning by name order alone would remove it first.
        QStringList current = all.filter(QRegularExpression(u"^quorvel-\\d{8}-\\d{6}\\.log$"_s));
        current.removeIf([&c](const QString &name) { return name.startsWith(c.oldStamp); });
        ASSERT_EQ(current.size(), 1) << "the file just opened stays";
        EXPECT_TRUE(readAll(dir.filePath(current.first())).contains("after attaching"));
    }
}

TEST(AppLog, FileThatCannotBeOpenedLeavesTheLogInMemory)
{
    QTemporaryDir dir;
    // A plain file stands where the log folder should go, so the folder cannot be made.
    QFile blocker(dir.filePath(u"taken"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));

    AppLog log;
    log.attachFile(blocker.fileName());

    EXPECT_EQ(log.directory(), std::nullopt);
    ASSERT_EQ(log.records().size(), 1);
    EXPECT_EQ(log.records().first().level, LogLevel::warning);
    EXPECT_EQ(log.records().first().tag, u"log"_s);
    EXPECT_EQ(log.records().first().message, u"Не удалось открыть файл журнала"_s);
    EXPECT_TRUE(log.records().first().error.has_value());
}

TEST(AppLog, ClearForgetsMemoryButNotTheFile)
{
    QTemporaryDir dir;
    AppLog log;
    log.attachFile(dir.path());
    log.info(u"t"_s, u"kept in file"_s);
    QStringList heard;
    QObject context;
    // Subscribed after the first record, so the listener hears nothing but the notice that
    // clearing sends.
    log.subscribe(&context, [&heard](const LogRecord &record) { heard.append(record.message); });

    log.clear();
    QCoreApplication::processEvents();

    // The notice itself is not kept in memory either: listeners hear it, yet the list stays empty.
    EXPECT_TRUE(log.records().isEmpty());
    EXPECT_EQ(log.exportText(), QString());
    EXPECT_EQ(heard, QStringList{u"Журнал очищен"_s});
    EXPECT_TRUE(readAll(onlyLogFile(dir.path())).contains("kept in file"));
}

TEST(AppLog, AfterDisposeRecordsStayInMemoryOnly)
{
    QTemporaryDir dir;
    AppLog log;
    log.attachFile(dir.path());
    const QString path = onlyLogFile(dir.path());
    log.info(u"t"_s, u"written"_s);
    log.dispose();
    log.info(u"t"_s, u"not written"_s);

    EXPECT_EQ(log.records().last().message, u"not written"_s);
    const QByteArray text = readAll(path);
    // "written" is also part of "not written", so this check proves something only together with
    // the next one, which rules the second record out.
    EXPECT_TRUE(text.contains("written"));
    EXPECT_FALSE(text.contains("not written"));
}

// A flood of records (a neighbour's requests, say) cannot fill the disk: the file of one run
// ends at its limit with a line that says so, and memory and listeners still get everything.
TEST(AppLog, OneRunsFileStopsAtItsLimitAndSaysSo)
{
    QTemporaryDir dir;
    AppLog log;
    log.attachFile(dir.path());
    const QString path = onlyLogFile(dir.path());
    const QString large(1024 * 1024, u'x');
    // Eight more records of 1 MiB than the limit could hold even without their time, level and
    // tag, so the limit is sure to be passed.
    const qint64 records = AppLog::maxFileBytes / (1024 * 1024) + 8;
    for (qint64 i = 0; i < records; ++i)
        log.info(u"t"_s, large);
    log.info(u"t"_s, u"after the limit"_s);

    const QByteArray text = readAll(path);
    EXPECT_LE(text.size(), AppLog::maxFileBytes);
    // The file may stop short by the one large record that no longer fitted, plus some room for
    // the closing line, but not by more.
    EXPECT_GT(text.size(), AppLog::maxFileBytes - 2 * 1024 * 1024);
    // Trimming removes the final line break, so the last piece is the closing line and not an
    // empty one.
    const QByteArray lastLine = text.trimmed().split('\n').last();
    EXPECT_TRUE(lastLine.contains("Журнал этого запуска достиг 64 МБ")) << lastLine.left(200).toStdString();
    EXPECT_EQ(log.records().last().message, u"after the limit"_s);
}

TEST(AppLog, ControlCharactersInPeerTextsCannotStartALine)
{
    // Line breaks and tabs get their short escapes, other such characters a lowercase hex code.
    // U+2028 counts as a line break too, while the ordinary letter é is left alone.
    EXPECT_EQ(quorvel::escapeControlCharacters(u"a\r\nb\tc\u0001d\u2028é"_s), u"a\\r\\nb\\tc\\u0001d\\u2028é"_s);
    // Nor can it pass for another: what only changes how it looks shows itself.
    EXPECT_EQ(quorvel::escapeControlCharacters(u"PC\u202Egnp.exe Victim\u200B 😀\U000E0041"_s),
              u"PC\\u202egnp.exe Victim\\u200b 😀\\ue0041"_s);
}

} // namespace
