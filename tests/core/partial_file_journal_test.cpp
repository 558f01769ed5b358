#include "core/transfer/partial_file_journal.h"

#include "support/links.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using quorvel::PartialFileJournal;
namespace test = quorvel::test;

namespace {

void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

TEST(PartialFileJournal, TheNextOwnerRemovesOnlyThePartialFilesALostRunLeft)
{
    QTemporaryDir dir;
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
        running.remove(finished);
        PartialFileJournal second(journalPath);
        EXPECT_FALSE(second.isOwned()) << "a second copy must not touch the first one's files";
        EXPECT_TRUE(QFile::exists(left));
        // Lines a crash or a hand might have put there.
        QFile journal(journalPath);
        ASSERT_TRUE(journal.open(QIODevice::Append));
        journal.write((notOurs + u'\n' + linked + u"\nrelative.part\n"_s).toUtf8());
    } // the owner "dies" without removing its partial file

    PartialFileJournal next(journalPath);
    EXPECT_TRUE(next.isOwned());
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_TRUE(QFile::exists(notOurs));
    if (!noLink) {
        EXPECT_TRUE(QFileInfo(linked).isSymLink());
    }
    QFile journal(journalPath);
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    EXPECT_EQ(journal.readAll(), QByteArray()) << "leftovers are forgotten once handled";
}

} // namespace
