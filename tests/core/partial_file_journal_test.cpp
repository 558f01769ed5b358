#include "core/transfer/partial_file_journal.h"

#include "support/links.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;
using quorvel::PartialFileJournal;
namespace test = quorvel::test;

namespace {

// A failed ASSERT returns from this helper alone: the test is marked as failed but runs on.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

TEST(PartialFileJournal, TheNextOwnerRemovesOnlyThePartialFilesALostRunLeft)
{
    QTemporaryDir dir;
    // Nothing here creates the state folder; the journal has to do it.
    const QString journalPath = dir.filePath(u"state/receiving.journal"_s);
    const QString left = dir.filePath(u"film.mkv.part"_s);
    const QString finished = dir.filePath(u"film (1).mkv.part"_s);
    const QString notOurs = dir.filePath(u"notes.txt"_s);
    const QString linked = dir.filePath(u"link.part"_s);
    for (const QString &path : {left, notOurs})
        touch(path);
    // Without links (Windows without the privilege, Wine) the rest still holds.
    const std::optional<QString> noLink = test::makeSymlink(notOurs, linked);
    if (noLink && !test::linksMayBeRefused)
        FAIL() << noLink->toStdString();

    {
        PartialFileJournal running(journalPath);
        ASSERT_TRUE(running.isOwned());
        running.add(left);
        running.add(finished);
        // Strikes the note again. No file of this name is ever created here, so this covers the
        // note only.
        running.remove(finished);
        PartialFileJournal second(journalPath);
        EXPECT_TRUE(QFile::exists(left)) << "a second copy must not touch the first one's files";
        // Lines a crash or a hand might have put there.
        QFile journal(journalPath);
        ASSERT_TRUE(journal.open(QIODevice::Append));
        // Three lines that must not lead to a deletion: an existing file without the .part ending,
        // a link that has the ending but points to that file, and a relative path.
        journal.write((notOurs + u'\n' + linked + u"\nrelative.part\n"_s).toUtf8());
    } // the owner "dies" without removing its partial file

    // The constructor itself does the cleaning, so the results can be checked right away.
    PartialFileJournal next(journalPath);
    EXPECT_TRUE(next.isOwned());
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_TRUE(QFile::exists(notOurs));
    if (!noLink) {
        // Asks about the link itself; exists() would follow it and report on notes.txt.
        EXPECT_TRUE(QFileInfo(linked).isSymLink());
    }
    QFile journal(journalPath);
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    // The rejected lines are dropped too, so they are not looked at again on each start.
    EXPECT_EQ(journal.readAll(), QByteArray()) << "leftovers are forgotten once handled";
}

// Every running copy notes its own partial files: whichever copy dies mid-file, the next start
// removes what it left, and never what a copy still running writes.
TEST(PartialFileJournal, EachCopyKeepsItsOwnAndTheNextStartRemovesThoseOfCopiesGone)
{
    QTemporaryDir dir;
    const QString journalPath = dir.filePath(u"state/receiving.journal"_s);
    const QString firstWrites = dir.filePath(u"v1.mp4.part"_s);
    const QString secondLeft = dir.filePath(u"v2.mp4.part"_s);
    const QString thirdLeft = dir.filePath(u"v3.mp4.part"_s);
    for (const QString &path : {firstWrites, secondLeft, thirdLeft})
        touch(path);

    // Lives until the end of the test, so its file is in use during each later start.
    PartialFileJournal first(journalPath);
    first.add(firstWrites);
    {
        PartialFileJournal second(journalPath);
        PartialFileJournal third(journalPath);
        // Ownership is not exclusive to the first copy on a path.
        EXPECT_TRUE(second.isOwned());
        EXPECT_TRUE(third.isOwned());
        second.add(secondLeft);
        third.add(thirdLeft);
    } // both die with their files half written; the first runs on

    PartialFileJournal next(journalPath);
    EXPECT_TRUE(next.isOwned());
    EXPECT_FALSE(QFile::exists(secondLeft));
    EXPECT_FALSE(QFile::exists(thirdLeft));
    EXPECT_TRUE(QFile::exists(firstWrites)) << "the first copy still writes it";
}

// Lines of ended files pile up and are cleared now and then: across those rewrites, every file
// still open stays named, those noted before a rewrite and those noted after it.
TEST(PartialFileJournal, FilesStillOpenStayNamedAcrossTheJournalsRewrites)
{
    QTemporaryDir dir;
    const QString journalPath = dir.filePath(u"receiving.journal"_s);
    QStringList open;
    {
        PartialFileJournal running(journalPath);
        for (int i = 0; i < 5000; ++i) {
            const QString path = dir.filePath(u"f%1.bin.part"_s.arg(i));
            running.add(path);
            // Most end as they would, renamed away; a few are still being written.
            if (i % 700 == 3) {
                touch(path);
                open.append(path);
            } else {
                running.remove(path);
            }
        }
    } // dies with them half written
    ASSERT_EQ(open.size(), 8);

    PartialFileJournal next(journalPath);
    for (const QString &path : std::as_const(open))
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
}

// Killed, a copy leaves its lock file behind, yet the next start knows that it is gone.
TEST(PartialFileJournal, ACopyKilledMidFileHasItsLeftoverRemovedByTheNextStart)
{
    QTemporaryDir dir;
    const QString journalPath = dir.filePath(u"receiving.journal"_s);
    const QString firstWrites = dir.filePath(u"v1.mp4.part"_s);
    const QString killedLeft = dir.filePath(u"v1 (1).mp4.part"_s);
    for (const QString &path : {firstWrites, killedLeft})
        touch(path);
    PartialFileJournal first(journalPath);
    first.add(firstWrites);

#if defined(_WIN32)
    GTEST_SKIP() << "the killed copy is a forked child, and Windows has no fork";
#else
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t copy = ::fork();
    ASSERT_GE(copy, 0);
    if (copy == 0) {
        PartialFileJournal second(journalPath);
        second.add(killedLeft);
        const char owned = second.isOwned() ? 'y' : 'n';
        [[maybe_unused]] const auto written = ::write(ready[1], &owned, 1);
        ::pause();
        ::_exit(0);
    }
    char owned = 0;
    ASSERT_EQ(::read(ready[0], &owned, 1), 1);
    ::kill(copy, SIGKILL);
    ::waitpid(copy, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(owned, 'y');
    EXPECT_TRUE(QFile::exists(killedLeft));

    PartialFileJournal next(journalPath);
    EXPECT_FALSE(QFile::exists(killedLeft));
    EXPECT_TRUE(QFile::exists(firstWrites));
#endif
}

} // namespace
