#include "core/util/exclusive_file.h"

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

    void write(const QString &name, const QByteArray &content)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }

    QTemporaryDir m_dir;
};

// Something may come to stand at a name between choosing it and using it; whatever it is,
// and wherever a link points, it is left as it was and nothing is written through it.
TEST_F(ExclusiveFile, NeitherStepGoesThroughOrOverWhatStandsAtItsPath)
{
    ASSERT_TRUE(QFile::link(path(u"elsewhere.txt"_s), path(u"dangling.txt"_s)));
    write(u"existing.txt"_s, "old");
    write(u"source.part"_s, "new");

    for (const QString &taken : {u"dangling.txt"_s, u"existing.txt"_s}) {
        QFile file;
        QString error;
        EXPECT_EQ(createNewFile(file, path(taken), error), ExclusiveOutcome::pathTaken) << taken.toStdString();
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(renameWithoutReplacing(path(u"source.part"_s), path(taken), error), ExclusiveOutcome::pathTaken)
            << taken.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path(u"elsewhere.txt"_s)));
    EXPECT_TRUE(QFileInfo(path(u"dangling.txt"_s)).isSymLink());
    EXPECT_EQ(read(u"existing.txt"_s), "old");
    EXPECT_EQ(read(u"source.part"_s), "new");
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

    EXPECT_EQ(createNewFile(file, path(u"missing/b.part"_s), error), ExclusiveOutcome::failed);
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
