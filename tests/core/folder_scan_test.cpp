/*
 * Runs collectFiles over real folder trees in a temporary directory and checks which files it
 * returns, in what order, and with which relative paths. The tests also cover the file limit, the
 * depth limit, links and unusable paths. Some of them read the "folders" log messages too, so the
 * shared log is cleared before each test.
 */
#include "core/logging/app_log.h"
#include "core/util/folder_scan.h"

#include "support/links.h"
#include "support/logged.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

class FolderScanTest : public testing::Test
{
protected:
    // Missing parent folders are made first, so tests can name nested files directly. The open is
    // checked with EXPECT because ASSERT can't be used in a function that returns a value.
    QString write(const QString &relative, QByteArrayView content = "x")
    {
        const QString path = m_root.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.toByteArray());
        return path;
    }

    QString dir(const QString &relative)
    {
        const QString path = m_root.filePath(relative);
        QDir().mkpath(path);
        return path;
    }

    static FolderScan scan(const QStringList &paths, qsizetype limit = 5000)
    {
        // Blocks until the coroutine finishes while events keep being processed, so tests can
        // treat the scan as an ordinary call.
        return QCoro::waitFor(collectFiles(paths, limit));
    }

    static QStringList relativePaths(const FolderScan &result)
    {
        QStringList paths;
        // A file without a relative path shows as "-", which keeps the list as long as the result.
        for (const OutgoingFile &file : result.files)
            paths.append(file.relativePath.value_or(u"-"_s));
        return paths;
    }

    void SetUp() override { AppLog::instance().clear(); }

    QTemporaryDir m_root;
};

TEST_F(FolderScanTest, WalksFilesFirstInCaseInsensitiveOrderAndSkipsDotEntries)
{
    const QString photos = dir(u"Photos"_s);
    write(u"Photos/c.txt"_s);
    write(u"Photos/B.txt"_s, "12345");
    write(u"Photos/a.txt"_s);
    write(u"Photos/desktop.ini"_s);
    write(u"Photos/.git/config"_s);
    write(u"Photos/.git/objects/x"_s);
    write(u"Photos/2024/d.jpg"_s);

    const FolderScan result = scan({photos});

    // Files come before subfolders, so 2024/d.jpg is last although digits sort before letters; B
    // stands between a and c because case is ignored.
    EXPECT_EQ(relativePaths(result), (QStringList{u"Photos/a.txt"_s, u"Photos/B.txt"_s, u"Photos/c.txt"_s,
                                                  u"Photos/desktop.ini"_s, u"Photos/2024/d.jpg"_s}));
    // Only the picked folder counts, not the 2024 folder inside it.
    EXPECT_EQ(result.folders, 1);
    EXPECT_FALSE(result.truncated);
    const OutgoingFile &b = result.files.at(1);
    EXPECT_EQ(b.size, 5);
    EXPECT_EQ(b.folder, photos);
    // Canonical paths are compared because the temporary root may itself be reached through a
    // link.
    EXPECT_EQ(QFileInfo(b.path).canonicalFilePath(), QFileInfo(photos + u"/B.txt"_s).canonicalFilePath());

    const QStringList messages = test::loggedMessages(u"folders"_s);
    ASSERT_EQ(messages.size(), 1);
    // The .git folder counts as one skipped entry, whatever it holds, since it is not entered.
    EXPECT_TRUE(QRegularExpression(u"^Папка «Photos»: файлов 5, пропущено 1, \\d+ мс$"_s).match(messages.first()).hasMatch())
        << messages.first().toStdString();
}

TEST_F(FolderScanTest, StopsAtTheLimitAndExaminesNothingAfter)
{
    const QString folder = dir(u"many"_s);
    for (int i = 0; i < 5; ++i)
        write(u"many/%1.txt"_s.arg(i));
    const QString single = write(u"single.txt"_s);

    // The limit of 2 is used up inside the first folder, so single.txt, picked separately, must
    // not appear either.
    const FolderScan result = scan({folder, single}, 2);

    EXPECT_EQ(relativePaths(result), (QStringList{u"many/0.txt"_s, u"many/1.txt"_s}));
    EXPECT_TRUE(result.truncated);
}

TEST_F(FolderScanTest, PickedFilesStayAsTheyAreAndOddPathsAreIgnored)
{
    const QString file = write(u"one.txt"_s, "abc");

    const FolderScan result = scan({file, u"   "_s, m_root.filePath(u"missing"_s), file});

    ASSERT_EQ(result.files.size(), 2); // removing duplicates is the caller's business
    // A file picked directly carries neither a relative path nor a folder; blank and missing paths
    // leave no entry and raise no error.
    EXPECT_EQ(result.files.first(), (OutgoingFile{file, 3, std::nullopt, std::nullopt}));
    EXPECT_EQ(result.folders, 0);
    EXPECT_TRUE(test::loggedMessages(u"folders"_s).isEmpty());
}

TEST_F(FolderScanTest, LinksInsideAreSkippedButAPickedLinkIsFollowed)
{
    const QString real = dir(u"real"_s);
    write(u"real/a.txt"_s);
    QUORVEL_LINK_OR_SKIP(m_root.filePath(u"real/a.txt"_s), m_root.filePath(u"real/link.txt"_s));
    QUORVEL_LINK_OR_SKIP(real, m_root.filePath(u"alias"_s));

    const FolderScan result = scan({m_root.filePath(u"alias"_s)});

    // Relative paths start with the name that was picked, alias, not with the folder it leads to.
    // The file also appears once only, as link.txt inside is the one skipped entry.
    EXPECT_EQ(relativePaths(result), QStringList{u"alias/a.txt"_s});
    EXPECT_EQ(result.folders, 1);
    EXPECT_TRUE(test::loggedMessages(u"folders"_s).first().contains(u"пропущено 1"_s));
}

TEST_F(FolderScanTest, IgnoresFoldersMoreThan24LevelsDown)
{
    QString relative = u"top"_s;
    // Writes f.txt in top and in 29 nested folders. The scan takes top and the 24 levels below it,
    // which makes 25 files; the five deeper ones are left out.
    for (int level = 0; level < 30; ++level) {
        write(relative + u"/f.txt"_s);
        relative += u"/d"_s;
    }
    const FolderScan result = scan({m_root.filePath(u"top"_s)});
    EXPECT_EQ(result.files.size(), 25);
    EXPECT_EQ(result.files.last().relativePath, u"top"_s + QString(u"/d"_s).repeated(24) + u"/f.txt"_s);
}

} // namespace
