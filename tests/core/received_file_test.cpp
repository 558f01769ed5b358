#include "core/transfer/received_file.h"

#include "core/transfer/receive_errors.h"

#include "support/qt_printers.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// A save folder typed with dots or spaces at its end: Windows reads such a path as the folder
// without them, which is where the save folder is made; the received file and its folders have
// to go into that same folder, and not miss it or land in a twin beside it. Elsewhere the name
// is kept as it is.
TEST(ReceivedFile, GoesIntoTheSaveFolderTheSystemNames)
{
    struct Case
    {
        QString typed;
        QString onWindows;
    };
    const std::vector<Case> cases = {{u"save."_s, u"save"_s}, {u"save. ."_s, u"save"_s}, {u"save "_s, u"save"_s}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
#if defined(Q_OS_WIN)
        const QString made = c.onWindows;
#else
        const QString made = c.typed;
#endif
        QTemporaryDir dir;
        const FileMeta meta{.id = u"1"_s, .name = u"f.txt"_s, .size = 3, .mime = {}, .rel = u"photos/2024/f.txt"_s};
        ReceivedFile file(meta, std::make_shared<PartialFileJournal>());
        try {
            file.place(QDir(dir.path()).filePath(c.typed));
            ASSERT_EQ(file.partial().write("abc"), 3);
            file.finish();
        } catch (const DiskError &error) {
            ADD_FAILURE() << error.message().toStdString();
            continue;
        }

        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList{made});
        QFile saved(QDir(dir.path()).filePath(made + u"/photos/2024/f.txt"_s));
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << saved.fileName().toStdString();
        EXPECT_EQ(saved.readAll(), "abc");
        EXPECT_EQ(file.target(), QDir::toNativeSeparators(saved.fileName()));
    }
}

} // namespace
