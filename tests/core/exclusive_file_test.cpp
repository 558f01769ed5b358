/*
 * Checks creating a file only at a free path and renaming one only to a free path, the two steps
 * by which a file reaches its final name. Each test works in its own temporary folder, which the
 * fixture removes afterwards, and looks at both the reported outcome and what is left on disk.
 * Files, folders and links must block both steps, while plain names and very long paths must let
 * them through. A missing parent folder has to be told apart from a taken name.
 */
#include "core/util/exclusive_file.h"

#include "support/links.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

class ExclusiveFile : public testing::Test
{
protected:
    QString path(const QString &name) const { return QDir(m_dir.path()).filePath(name); }

    // A failed ASSERT here leaves only this helper, so the test itself carries on. The bytes reach
    // the disk when the local QFile is destroyed on return.
    void write(const QString &name, const QByteArray &content)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        // The marker keeps a file that can't be opened from passing for an empty one when contents
        // are compared.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    QTemporaryDir m_dir;
};

// Something may come to stand at a name between choosing it and using it; whatever it is,
// it is left as it was and nothing is written over or into it.
TEST_F(ExclusiveFile, NeitherStepGoesOverWhatStandsAtItsPath)
{
    write(u"existing.txt"_s, "old");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"folder.txt"_s));
    // A file inside shows whether the folder was replaced or emptied, which its mere presence
    // would not.
    write(u"folder.txt/inside.txt"_s, "kept");
    write(u"source.part"_s, "new");

    // Both rounds share source.part, so a rename that wrongly went through in the first would also
    // spoil the second and the final read.
    for (const QString &taken : {u"existing.txt"_s, u"folder.txt"_s}) {
        QFile file;
        QString error;
        EXPECT_EQ(createNewFile(file, path(taken), error), ExclusiveOutcome::pathTaken) << taken.toStdString();
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(renameWithoutReplacing(path(u"source.part"_s), path(taken), error), ExclusiveOutcome::pathTaken)
            << taken.toStdString() << ": " << error.toStdString();
    }
    EXPECT_EQ(read(u"existing.txt"_s), "old");
    EXPECT_EQ(read(u"folder.txt/inside.txt"_s), "kept");
    EXPECT_EQ(read(u"source.part"_s), "new");
}

// A link is never followed, wherever it points: it takes the name like any other entry.
TEST_F(ExclusiveFile, ALinkAtThePathIsNeitherFollowedNorReplaced)
{
    // The target comes first and the link second; elsewhere.txt is never created, so this link
    // points nowhere.
    QUORVEL_LINK_OR_SKIP(path(u"elsewhere.txt"_s), path(u"dangling.txt"_s));
    write(u"target.txt"_s, "target");
    QUORVEL_LINK_OR_SKIP(path(u"target.txt"_s), path(u"live.txt"_s));
    write(u"source.part"_s, "new");

    for (const QString &taken : {u"dangling.txt"_s, u"live.txt"_s}) {
        QFile file;
        QString error;
        EXPECT_EQ(createNewFile(file, path(taken), error), ExclusiveOutcome::pathTaken) << taken.toStdString();
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(renameWithoutReplacing(path(u"source.part"_s), path(taken), error), ExclusiveOutcome::pathTaken)
            << taken.toStdString();
    }
    // Creating through the dangling link would have made this file.
    EXPECT_FALSE(QFileInfo::exists(path(u"elsewhere.txt"_s)));
    EXPECT_TRUE(QFileInfo(path(u"dangling.txt"_s)).isSymLink());
    EXPECT_EQ(read(u"target.txt"_s), "target");
    EXPECT_EQ(read(u"source.part"_s), "new");
}

// A save folder twelve levels of peer-named folders down passes the 260 characters Windows
// paths were once limited to; both steps work there as anywhere.
TEST_F(ExclusiveFile, BothStepsWorkPastTwoHundredSixtyCharacters)
{
    QString deep = m_dir.path();
    // Each round adds 23 units, so a 40-unit root takes 12 rounds and ends at 316. The length
    // comes from many short folders because a single name has a far lower limit of its own.
    while (deep.size() < 300)
        deep += u"/папка с длинным именем"_s;
    ASSERT_TRUE(QDir().mkpath(deep));

    QFile file;
    QString error;
    ASSERT_EQ(createNewFile(file, deep + u"/a.part"_s, error), ExclusiveOutcome::done) << error.toStdString();
    EXPECT_EQ(file.write("deep"), 4);
    // Closing flushes what QFile still buffers and lets go of the file before it is renamed.
    file.close();
    EXPECT_EQ(renameWithoutReplacing(deep + u"/a.part"_s, deep + u"/a.txt"_s, error), ExclusiveOutcome::done)
        << error.toStdString();
    QFile renamed(deep + u"/a.txt"_s);
    ASSERT_TRUE(renamed.open(QIODevice::ReadOnly));
    EXPECT_EQ(renamed.readAll(), "deep");
}

TEST_F(ExclusiveFile, AFreeNameIsCreatedAndTakenOver)
{
    QFile file;
    QString error;
    ASSERT_EQ(createNewFile(file, path(u"a.part"_s), error), ExclusiveOutcome::done) << error.toStdString();
    EXPECT_EQ(file.write("bytes"), 5);
    file.close();
    EXPECT_EQ(renameWithoutReplacing(path(u"a.part"_s), path(u"a.txt"_s), error), ExclusiveOutcome::done);
    EXPECT_EQ(read(u"a.txt"_s), "bytes");
    EXPECT_FALSE(QFileInfo::exists(path(u"a.part"_s)));

    // The closed QFile is used again. Nothing stands at this path, but its folder doesn't exist,
    // so the outcome is a failure with a message, not a taken name.
    EXPECT_EQ(createNewFile(file, path(u"missing/b.part"_s), error), ExclusiveOutcome::failed);
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
