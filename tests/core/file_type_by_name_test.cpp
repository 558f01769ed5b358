/*
 * Holds FileTypeByName to the answers of Qt's MIME database for file names alone. Names are built
 * from the database's own glob patterns, joined to a fixed list of awkward ones, and put to one
 * namer and to Qt in turn. A zero duration and a one-hour duration given to the constructor are
 * both tried.
 */
#include "core/util/file_type_by_name.h"

#include <QMimeDatabase>
#include <QMimeType>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

QString qtTypeOf(const QMimeDatabase &database, const QString &fileName)
{
    // MatchExtension judges by the name alone, so none of these files has to exist.
    const QMimeType type = database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isDefault() ? u"application/octet-stream"_s : type.name();
}

// A name the glob pattern matches: every wildcard replaced by something it takes.
QString nameMatching(const QString &pattern, const QString &forStar)
{
    // For example, "*.[ch]" with "x" for the star gives "x.c": the set yields its first character
    // and the loop resumes after the closing bracket.
    QString name;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'*') {
            name += forStar;
        } else if (c == u'?') {
            name += u'z';
        } else if (c == u'[') {
            // The search starts two places on because a "]" directly after the opening bracket
            // belongs to the set. A negated set gets "~" instead of one of its own characters.
            const qsizetype close = pattern.indexOf(u']', i + 2);
            const bool negated = i + 1 < pattern.size() && (pattern.at(i + 1) == u'!' || pattern.at(i + 1) == u'^');
            name += negated ? u'~' : pattern.at(i + 1);
            i = close < 0 ? pattern.size() : close;
        } else {
            name += c;
        }
    }
    return name;
}

} // namespace

// One namer for all the names, so that what it remembers from one name meets the next.
TEST(FileTypeByName, NamesEveryFileAsQtsDatabaseDoes)
{
    const QMimeDatabase database;
    QStringList names{u"f00001.bin"_s, u"f00002.bin"_s, u"README"_s, u"readme.bin"_s, u"Makefile"_s,
                      u"makefile.am"_s, u"core"_s, u"a.gz"_s, u"a.tar.gz"_s, u"photo.JPG"_s, u"photo.jpg"_s,
                      u"x.c"_s, u"x.C"_s, u"page.1"_s, u"lib.so.1"_s, u"noext"_s, u".bashrc"_s, u"file."_s,
                      u"backup~"_s, u"001.vdr"_s, u"CMakeLists.txt"_s, u"notes.txt"_s, u"Ünïcödé.zzq"_s, u"a.zzq"_s};
    for (const QMimeType &type : database.allMimeTypes()) {
        for (const QString &pattern : type.globPatterns()) {
            names.append(nameMatching(pattern, u"f00001"_s));
            names.append(nameMatching(pattern, u"Report.v2"_s));
            // Upper-casing the whole name, extension included, brings in patterns where case
            // decides the type.
            names.append(nameMatching(pattern, u"x"_s).toUpper());
        }
    }
    // Without this, a database with no patterns would leave only the fixed list to compare and the
    // test could still pass.
    ASSERT_GT(names.size(), 1000) << "the database lists its patterns";

    FileTypeByName namer(std::chrono::nanoseconds::zero()); // the quick way from the first name
    int differing = 0;
    for (const QString &name : std::as_const(names)) {
        const QString expected = qtTypeOf(database, name);
        const QString named = namer.typeOf(name);
        // The counter grows only on a mismatch; the first ten are reported one by one and the rest
        // are just counted.
        if (named != expected && ++differing <= 10)
            ADD_FAILURE() << name.toStdString() << ": " << named.toStdString() << ", Qt says " << expected.toStdString();
    }
    EXPECT_EQ(differing, 0);
    // Asked last, after everything the namer may have remembered. The two-part ending must win
    // over plain .gz, and f00003.bin is a new sibling of names already asked.
    EXPECT_EQ(namer.typeOf(u"archive.tar.gz"_s), u"application/x-compressed-tar"_s);
    EXPECT_EQ(namer.typeOf(u"f00003.bin"_s), u"application/octet-stream"_s);
}

TEST(FileTypeByName, AFewNamesAreAskedOfQtAlone)
{
    FileTypeByName namer(std::chrono::hours(1));
    EXPECT_EQ(namer.typeOf(u"a.tar.gz"_s), u"application/x-compressed-tar"_s);
    EXPECT_EQ(namer.typeOf(u"Makefile"_s), u"text/x-makefile"_s);
    EXPECT_EQ(namer.typeOf(u"f1.bin"_s), u"application/octet-stream"_s);
}
