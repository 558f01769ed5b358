/*
 * Checks the queue of error reports against real files in a temporary folder. Reports are added as
 * lines of one file, read back oldest first, and left out when they are removed or when the queue
 * is over its limit. A second queue on the same path plays the next run of the program, so what it
 * reads shows what really reached the disk. Whatever the queue logs lands in the fixture's message
 * list.
 */
#include "core/reporting/error_report_queue.h"

#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// The excerpt length sets the size of the queue line, which is how tests reach the limit in bytes.
ErrorReport report(const QString &id, qsizetype excerpt = 10)
{
    ErrorReport result;
    result.id = id;
    result.severity = u"error"_s;
    result.logExcerpt = QString(excerpt, u'x');
    result.occurredAt = QDateTime::currentDateTimeUtc();
    return result;
}

QStringList idsOf(const QList<ErrorReport> &reports)
{
    QStringList ids;
    for (const ErrorReport &report : reports)
        ids.append(report.id);
    return ids;
}

class ReportQueueTest : public testing::Test
{
protected:
    // Neither folder exists at first, so the queue has to make them; tests that write the file
    // themselves call mkpath before.
    QString path() const { return m_dir.filePath(u"logs/deeper/error-reports.jsonl"_s); }
    ErrorReportQueue makeQueue() { return ErrorReportQueue(path(), [this](const QString &m) { messages.append(m); }); }

    QStringList messages;

private:
    QTemporaryDir m_dir;
};

TEST_F(ReportQueueTest, FirstReportCreatesTheFolderAndTheFile)
{
    ErrorReportQueue queue = makeQueue();
    EXPECT_TRUE(queue.isEmpty());
    queue.enqueue(report(u"a"_s));
    EXPECT_EQ(queue.count(), 1);
    EXPECT_TRUE(QFile::exists(path()));
    EXPECT_EQ(makeQueue().count(), 1); // what a later run reads
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ReportQueueTest, KeepsTheNewest500)
{
    ErrorReportQueue queue = makeQueue();
    // Ids 0 to 500 make 501 reports, one over the cap, so only "0" is dropped.
    for (int i = 0; i <= 500; ++i)
        queue.enqueue(report(QString::number(i)));
    EXPECT_EQ(queue.count(), 500);
    EXPECT_EQ(messages, QStringList{u"Очередь переполнена — отброшено старых событий: 1"_s});
    EXPECT_EQ(queue.readOldest(1).first().id, u"1"_s);
    EXPECT_FALSE(QFile::exists(path() + u".tmp"_s));
}

TEST_F(ReportQueueTest, AFileOverTwoMebibytesIsCutTo125)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 130 excerpts of 17000 characters come to at least 2,210,000 bytes, over the 2,097,152 of two
    // mebibytes. With "last" there are 131 reports; cutting to 125 drops ids 0 to 5.
    for (int i = 0; i < 130; ++i)
        file.write(report(QString::number(i), 17000).toQueueLine() + '\n');
    file.close();
    ASSERT_GT(file.size(), ErrorReportQueue::largeFileBytes);

    ErrorReportQueue queue = makeQueue();
    queue.enqueue(report(u"last"_s));
    EXPECT_EQ(queue.count(), 125);
    EXPECT_EQ(queue.readOldest(1).first().id, u"6"_s);
    EXPECT_EQ(messages, QStringList{u"Очередь переполнена — отброшено старых событий: 6"_s});
}

TEST_F(ReportQueueTest, UnreadableLinesAreSkippedAndDroppedAtTheNextRewrite)
{
    ErrorReportQueue queue = makeQueue();
    queue.enqueue(report(u"a"_s));
    {
        // The inner scope closes the file, so these bytes are on disk before the queue adds its
        // next line.
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("{broken\n\n");
    }
    queue.enqueue(report(u"b"_s));
    EXPECT_EQ(ErrorReportQueue(path()).count(), 2);

    // An id that matches nothing still causes a rewrite, and that is what clears out the broken
    // line.
    queue.remove({u"absent"_s});
    EXPECT_EQ(idsOf(queue.readOldest(10)), (QStringList{u"a"_s, u"b"_s}));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("broken"));
}

TEST_F(ReportQueueTest, RemovingEverythingDeletesTheFile)
{
    ErrorReportQueue queue = makeQueue();
    queue.enqueue(report(u"a"_s));
    queue.enqueue(report(u"b"_s));
    // An empty list of ids removes nothing; it does not mean all.
    queue.remove({});
    EXPECT_EQ(queue.count(), 2);
    queue.remove({u"a"_s, u"b"_s});
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_FALSE(QFile::exists(path()));

    queue.enqueue(report(u"c"_s));
    queue.clear();
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(ReportQueueTest, FailuresAreLoggedNotThrown)
{
    QDir().mkpath(path()); // a folder where the file should be
    ErrorReportQueue queue = makeQueue();
    queue.enqueue(report(u"a"_s));
    // One failed write gives one message. Only its beginning is compared, as the rest depends on
    // the system.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith(u"Не удалось записать событие в очередь: "_s));
}

TEST_F(ReportQueueTest, AnUnfinishedLastLineIsEndedBeforeTheNextReport)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(report(u"a"_s).toQueueLine() + '\n');
        // The fragment has no line end. Without one added first, "b" would be glued to it and both
        // would be unreadable.
        file.write(report(u"cut"_s).toQueueLine().left(40)); // a crash or a full disk mid-append
    }
    ErrorReportQueue queue = makeQueue();
    queue.enqueue(report(u"b"_s));
    EXPECT_EQ(idsOf(queue.readOldest(10)), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(idsOf(ErrorReportQueue(path()).readOldest(10)), (QStringList{u"a"_s, u"b"_s})); // the next run

    queue.remove({u"a"_s});
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), queue.readOldest(1).first().toQueueLine() + '\n');
}

TEST_F(ReportQueueTest, AQueueHeldAtItsCapKeepsTheNewestAcrossRunsAndItsFileStaysBounded)
{
    {
        ErrorReportQueue queue = makeQueue();
        // 1100 of the 1600 are dropped, ids 0 to 1099, with a message for each. At about 1000
        // characters a report, 500 lines stay well under two mebibytes, so the cap of 500 applies
        // and not that of 125.
        for (int i = 0; i < 1600; ++i)
            queue.enqueue(report(QString::number(i), 1000));
        EXPECT_EQ(queue.count(), 500);
        EXPECT_EQ(queue.readOldest(1).first().id, u"1100"_s);
        EXPECT_EQ(messages.size(), 1100);
    }
    // Reports dropped from the queue may still sit in the file, but never more than it holds.
    EXPECT_LE(QFileInfo(path()).size(), 2 * 500 * (report(u"1599"_s, 1000).toQueueLine().size() + 1));

    messages.clear();
    // The new queue must pass over surplus old lines in the file. It starts from 1100 to 1599, and
    // "next" pushes out 1100.
    ErrorReportQueue later = makeQueue();
    later.enqueue(report(u"next"_s, 1000));
    EXPECT_EQ(later.count(), 500);
    const QList<ErrorReport> kept = later.readOldest(500);
    EXPECT_EQ(kept.first().id, u"1101"_s);
    EXPECT_EQ(kept.last().id, u"next"_s);
}

} // namespace
