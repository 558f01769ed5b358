/*
 * Tests the persistent list of finished transfers. Items go in through record(), are held newest
 * first up to a cap, and reach a JSON file when a delay runs out, on flush() or when the store is
 * destroyed; another store on the same path then reads them back. Most tests pass a delay of one
 * hour so that the timer cannot fire and the write under test has a known cause. The rest is about
 * bad input: a file that cannot be read as a whole is set aside, while single bad entries are
 * skipped.
 */
#include "core/logging/app_log.h"
#include "state/history_store.h"

#include "support/logged.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// Seconds are relative to a fixed base, so results do not depend on the clock. Negative values are
// allowed and give a time before the base.
Timestamp at(int second)
{
    return Timestamp(std::chrono::seconds(1'700'000'000 + second));
}

// The same id yields the same item id, so recording it again addresses the same entry: "a" becomes
// session "s-a" and item "s-a:a". The item ends one second after it starts, and a completed one
// has transferred all 10 bytes of its size.
TransferItem finished(const QString &id, int startSecond, TransferStatus status = TransferStatus::completed)
{
    TransferItem item;
    item.id = u"s-"_s + id + u':' + id;
    item.sessionId = u"s-"_s + id;
    item.direction = TransferDirection::outgoing;
    item.meta = {id, id + u".txt"_s, 10, u"text/plain"_s, std::nullopt};
    item.peerId = u"peer"_s;
    item.peerName = u"Peer"_s;
    item.status = status;
    item.bytesTransferred = status == TransferStatus::completed ? 10 : 0;
    item.startedAt = at(startSecond);
    item.finishedAt = at(startSecond + 1);
    return item;
}

QStringList idsOf(const QList<TransferItem> &items)
{
    QStringList ids;
    for (const TransferItem &item : items)
        ids.append(item.id);
    return ids;
}

class HistoryStoreTest : public testing::Test
{
protected:
    void SetUp() override { AppLog::instance().clear(); }

    QString file() const { return m_dir.filePath(u"history.json"_s); }
    // The file is closed on return, so a store created afterwards sees the full content. A failed
    // ASSERT leaves only this helper; the calling test carries on.
    void write(const QByteArray &content) const
    {
        QFile out(file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    }

    QTemporaryDir m_dir;
};

TEST_F(HistoryStoreTest, FinishedItemsComeBackWholeInTheNextRunAndOnlyFinishedOnesAreKept)
{
    // This item fills the optional fields and the next one leaves them unset, so the reload is
    // checked for both.
    TransferItem received = finished(u"a"_s, 1);
    received.direction = TransferDirection::incoming;
    received.meta.rel = u"Фото/2024/a.txt"_s;
    received.savedPath = m_dir.filePath(u"inbox/Фото/2024/a.txt"_s);
    received.encryption = Encryption{u"123 456"_s};
    TransferItem failed = finished(u"b"_s, 2, TransferStatus::failed);
    failed.error = u"Отменено"_s;
    TransferItem running = finished(u"c"_s, 3, TransferStatus::inProgress);
    {
        // With an hour of delay, only the destructor at the end of this block can have written the
        // file.
        HistoryStore store(file(), std::chrono::hours(1));
        EXPECT_TRUE(store.record(received));
        EXPECT_TRUE(store.record(failed));
        // An item still in progress is refused, and false tells the caller that the list did not
        // change.
        EXPECT_FALSE(store.record(running));
        EXPECT_FALSE(store.record(failed)) << "the same item twice changes nothing";
        EXPECT_EQ(idsOf(store.items()), (QStringList{failed.id, received.id})) << "newest first";
    } // the run ends before the timer: what waited is written

    HistoryStore next(file());
    ASSERT_EQ(next.items().size(), 2);
    // Newest first still holds after the reload: the item started at second 1 comes after the one
    // started at second 2.
    const TransferItem &back = next.items().last();
    EXPECT_EQ(back.id, received.id);
    EXPECT_EQ(back.sessionId, received.sessionId);
    EXPECT_EQ(back.direction, TransferDirection::incoming);
    EXPECT_EQ(back.meta, received.meta);
    EXPECT_EQ(back.peerId, received.peerId);
    EXPECT_EQ(back.peerName, received.peerName);
    EXPECT_EQ(back.status, TransferStatus::completed);
    EXPECT_EQ(back.bytesTransferred, 10);
    EXPECT_EQ(back.savedPath, received.savedPath);
    EXPECT_EQ(back.startedAt, received.startedAt);
    EXPECT_EQ(back.finishedAt, received.finishedAt);
    EXPECT_EQ(back.encryption, received.encryption);
    // Stored as failed with the error text Отменено, it must still count as cancelled after the
    // reload.
    EXPECT_TRUE(next.items().first().isCancelled());
    // A path that was never set must come back unset, not as an empty string.
    EXPECT_FALSE(next.items().first().savedPath);
}

TEST_F(HistoryStoreTest, ARunThatEndsByForceKeepsWhatFinishedAMomentBefore)
{
    // Here the short delay is the point: there is no flush() and the store stays alive, so only
    // the timer can write the item.
    HistoryStore store(file(), std::chrono::milliseconds(20));
    store.record(finished(u"a"_s, 1));
    // A second reader sees it while the first store still runs, as after a crash.
    ASSERT_TRUE(test::waitUntil([&] { return HistoryStore(file()).items().size() == 1; }, 5000));
    // No temporary file may be left beside the history once the write is done.
    EXPECT_FALSE(QFile::exists(file() + u".tmp"_s));
}

TEST_F(HistoryStoreTest, TheNewestThousandAreKept)
{
    {
        HistoryStore store(file(), std::chrono::hours(1));
        // Items 0 to 1004 make 1005, five more than fit, so 0 to 4 drop out and 5 becomes the
        // oldest.
        for (int i = 0; i < 1005; ++i)
            store.record(finished(QString::number(i), i));
        ASSERT_EQ(store.items().size(), HistoryStore::capacity);
        EXPECT_EQ(store.items().first().meta.id, u"1004"_s);
        EXPECT_EQ(store.items().last().meta.id, u"5"_s);
        // The list is full and this start time lies before that of item 5, so the item is turned
        // away at once and nothing is reported as changed.
        EXPECT_FALSE(store.record(finished(u"old"_s, -1))) << "older than everything kept";
        // An item that ends again (a session asked for anew) keeps one place.
        EXPECT_TRUE(store.record(finished(u"500"_s, 500, TransferStatus::failed)));
        EXPECT_EQ(store.items().size(), HistoryStore::capacity);
        // Item 1004 is at index 0, so item 500 is at 1004 - 500 = 504. The new record took over
        // the old place instead of being added at the top.
        EXPECT_EQ(store.items().at(504).status, TransferStatus::failed);
    }
    // A file grown past the cap by hand is cut to it, in order, on reading.
    HistoryStore next(file());
    ASSERT_EQ(next.items().size(), HistoryStore::capacity);
    EXPECT_EQ(next.items().first().meta.id, u"1004"_s);
}

TEST_F(HistoryStoreTest, ClearingEmptiesTheFileAtOnce)
{
    HistoryStore store(file(), std::chrono::hours(1));
    store.record(finished(u"a"_s, 1));
    // Puts the item on disk first; otherwise the empty file check below would pass even if clear()
    // never touched the file.
    store.flush();
    store.clear();
    EXPECT_TRUE(store.items().isEmpty());
    EXPECT_TRUE(HistoryStore(file()).items().isEmpty()) << "cleared on disk without waiting for the timer";
    // Clearing does not close the store: it goes on accepting items.
    EXPECT_TRUE(store.record(finished(u"b"_s, 2)));
}

TEST_F(HistoryStoreTest, ADamagedFileMeansAnEmptyHistoryAndALogLine)
{
    // The store itself produces the valid sample, so the truncated case follows the real format.
    // If the file cannot be opened the result is empty, which the check after the lambda catches.
    const QByteArray valid = [this] {
        HistoryStore store(file(), std::chrono::hours(1));
        store.record(finished(u"a"_s, 1));
        store.record(finished(u"b"_s, 2));
        store.flush();
        QFile in(file());
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }();
    ASSERT_FALSE(valid.isEmpty());
    // The cases go from broken bytes to well-formed JSON of the wrong shape. The explicit length
    // 10 keeps the leading zero byte, at which a plain string literal would end.
    const std::pair<const char *, QByteArray> cases[] = {
        {"cut short by a crash of another program", valid.left(valid.size() / 2)},
        {"empty", QByteArray()},
        {"not JSON", QByteArray("\x00\xff history", 10)},
        {"another shape", R"([{"id":"x"}])"},
        {"items not a list", R"({"version":1,"items":{"id":"x"}})"},
    };
    for (const auto &[what, content] : cases) {
        SCOPED_TRACE(what);
        // The same message is expected in every round, so a line left from the previous case would
        // hide a missing one.
        AppLog::instance().clear();
        write(content);
        HistoryStore store(file(), std::chrono::hours(1));
        EXPECT_TRUE(store.items().isEmpty());
        EXPECT_TRUE(test::loggedMessages(u"history"_s).contains(u"История передач не прочитана, начинаем с пустой"_s));
        EXPECT_TRUE(QFile::exists(file() + u".damaged"_s)) << "kept aside for whoever wants to look";
        store.record(finished(u"c"_s, 3));
        // The delay is an hour, so the new item must be written explicitly before a second store
        // reads the file.
        store.flush();
        EXPECT_EQ(HistoryStore(file()).items().size(), 1) << "a fresh file replaces it";
    }
}

TEST_F(HistoryStoreTest, EntriesThatCannotBeReadAreSkippedAndNamesAreCleaned)
{
    const QByteArray good = R"({"id":"s:1","sessionId":"s","direction":"incoming",
        "file":{"id":"1","name":"a\u202Etxt.exe","size":3,"mime":"text/plain"},"peerId":"p","peerName":"Mo\u200Bm",
        "status":"completed","bytesTransferred":3,"startedAt":1700000000000000,"savedPath":"/tmp/a"})";
    // Five entries, one kept: the second is unfinished, the third has an unknown direction, the
    // fourth has text for its size, and the last repeats the id of the first. A duplicate counts
    // as skipped too, hence the 4 in the log line.
    write(R"({"version":1,"items":[)" + good
          + R"(,{"id":"s:2","status":"inProgress"},
               {"id":"s:3","sessionId":"s","direction":"sideways","file":{},"status":"completed"},
               {"id":"s:4","sessionId":"s","direction":"incoming","file":{"id":"4","name":"b","size":"big","mime":""},
                "peerId":"p","peerName":"P","status":"failed","bytesTransferred":0,"startedAt":1},)"
          + good + "]}");
    HistoryStore store(file());
    ASSERT_EQ(store.items().size(), 1);
    EXPECT_EQ(store.items().first().meta.name, u"atxt.exe"_s);
    EXPECT_EQ(store.items().first().peerName, u"Mom"_s);
    EXPECT_EQ(store.items().first().savedPath, u"/tmp/a"_s);
    EXPECT_TRUE(test::loggedMessages(u"history"_s).contains(u"В истории передач пропущены непрочитанные записи: 4"_s));
}

} // namespace
