#include "core/util/file_names.h"

#include "support/links.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

TEST(SanitizeFileName, KeepsOnlyASafeBaseName)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {u"..\\..\\Windows\\win.ini"_s, u"win.ini"_s},
        {u"a:b?.txt"_s, u"a_b_.txt"_s},
        {u"report..."_s, u"report"_s},
        {u"   "_s, u"file"_s},
        {u"..."_s, u"file"_s},
        {u"a\tb.txt"_s, u"a_b.txt"_s},
        {u"<>\"|*.md"_s, u"_____.md"_s},
        {u"  Отчёт 2024.pdf  "_s, u"Отчёт 2024.pdf"_s},
        {u"file"_s, u"file"_s},
        // Pieces that look harmless before sanitising but end as "." or "..".
        {u".. ."_s, u"file"_s},
        {u". ."_s, u"file"_s},
        {u"..\u00A0."_s, u"file"_s},
        {u"."_s, u"file"_s},
        {u".."_s, u"file"_s},
        {u".bashrc"_s, u".bashrc"_s},
    };
    for (const auto &[name, safe] : cases)
        EXPECT_EQ(sanitizeFileName(name), safe) << name.toStdString();
}

TEST(SanitizeFileName, CutsLongNamesTo180UnitsKeepingTheExtension)
{
    EXPECT_EQ(sanitizeFileName(QString(296, u'a') + u".txt"_s), QString(176, u'a') + u".txt"_s);
    EXPECT_EQ(sanitizeFileName(QString(300, u'b')), QString(180, u'b'));

    // An extension that leaves no room for a stem is cut like any other long name.
    const QString hugeExtension = u"x."_s + QString(300, u'c');
    EXPECT_EQ(sanitizeFileName(hugeExtension), hugeExtension.left(180));

    // A cut between the halves of a surrogate pair moves one unit to the left.
    const QString emoji = u"😀"_s;
    QString pairs;
    while (pairs.size() < 300)
        pairs += emoji;
    const QString cut = sanitizeFileName(u"a"_s + pairs, NameSystem::windows);
    EXPECT_EQ(cut.size(), 179);
    EXPECT_FALSE(cut.back().isHighSurrogate());
}

// Windows limits a name to 255 UTF-16 units, the cut at 180 leaves room for " (n)" and
// ".part"; other systems limit it to 255 bytes, which 140 Cyrillic letters already exceed.
TEST(SanitizeFileName, LongNamesFitTheSystemsOwnLimit)
{
    const auto repeated = [](const QString &piece, int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    const QString zhe = u"ж"_s;
    const QString smile = u"😀"_s;
    struct Case
    {
        QString name;
        NameSystem system;
        QString expected;
    };
    const std::vector<Case> cases = {
        {repeated(zhe, 140) + u".txt"_s, NameSystem::windows, repeated(zhe, 140) + u".txt"_s},
        {repeated(zhe, 140) + u".txt"_s, NameSystem::others, repeated(zhe, 123) + u".txt"_s},
        {QString(296, u'a') + u".txt"_s, NameSystem::others, QString(176, u'a') + u".txt"_s},
        {u"a"_s + repeated(zhe, 200) + u".pdf"_s, NameSystem::others, u"a"_s + repeated(zhe, 122) + u".pdf"_s},
        {repeated(smile, 100) + u".png"_s, NameSystem::others, repeated(smile, 61) + u".png"_s},
        {repeated(smile, 100) + u".png"_s, NameSystem::windows, repeated(smile, 88) + u".png"_s},
        // An extension longer than the whole room is cut with the rest of the name.
        {u"x."_s + repeated(zhe, 300), NameSystem::others, u"x."_s + repeated(zhe, 124)},
        {repeated(zhe, 125), NameSystem::others, repeated(zhe, 125)},
    };
    for (const Case &c : cases) {
        const QString safe = sanitizeFileName(c.name, c.system);
        EXPECT_EQ(safe, c.expected) << c.name.toStdString();
        if (c.system == NameSystem::others) {
            EXPECT_LE(safe.toUtf8().size() + 5, 255) << "with \".part\" it still fits: " << c.name.toStdString();
        }
    }
}

// A name Windows takes for a device would send the bytes to it, or nowhere, while the transfer
// reports success; there it gets "_" in front, and other systems keep such names as they are.
TEST(SanitizeFileName, KeepsWindowsDeviceNamesFromNamingAFile)
{
    struct Case
    {
        QString name;
        QString onWindows;
        QString elsewhere;
    };
    const std::vector<Case> cases = {
        {u"NUL.txt"_s, u"_NUL.txt"_s, u"NUL.txt"_s},
        {u"con"_s, u"_con"_s, u"con"_s},
        {u"Aux.tar.gz"_s, u"_Aux.tar.gz"_s, u"Aux.tar.gz"_s},
        {u"prn."_s, u"_prn"_s, u"prn"_s},
        {u"COM1"_s, u"_COM1"_s, u"COM1"_s},
        {u"com9.log"_s, u"_com9.log"_s, u"com9.log"_s},
        {u"LPT1.doc"_s, u"_LPT1.doc"_s, u"LPT1.doc"_s},
        {u"lpt9"_s, u"_lpt9"_s, u"lpt9"_s},
        {u"COM¹.txt"_s, u"_COM¹.txt"_s, u"COM¹.txt"_s},
        {u"LPT³"_s, u"_LPT³"_s, u"LPT³"_s},
        // The system ignores spaces at the end of the part before the first dot.
        {u"CON .txt"_s, u"_CON .txt"_s, u"CON .txt"_s},
        {u"dir\\nul.txt"_s, u"_nul.txt"_s, u"nul.txt"_s},
        // Names that only look like one.
        {u"CONSOLE.txt"_s, u"CONSOLE.txt"_s, u"CONSOLE.txt"_s},
        {u"NULL"_s, u"NULL"_s, u"NULL"_s},
        {u"COM10"_s, u"COM10"_s, u"COM10"_s},
        {u"LPT"_s, u"LPT"_s, u"LPT"_s},
        {u"my CON.txt"_s, u"my CON.txt"_s, u"my CON.txt"_s},
        {u"_NUL.txt"_s, u"_NUL.txt"_s, u"_NUL.txt"_s},
        {u".nul"_s, u".nul"_s, u".nul"_s},
        {u"notes.con"_s, u"notes.con"_s, u"notes.con"_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sanitizeFileName(c.name, NameSystem::windows), c.onWindows) << c.name.toStdString();
        EXPECT_EQ(sanitizeFileName(c.name, NameSystem::others), c.elsewhere) << c.name.toStdString();
    }

    // The prefix still leaves the name within 180 units; a cut that leaves only spaces after a
    // device name makes one too.
    const QString longExtension = u"."_s + QString(200, u'x');
    EXPECT_EQ(sanitizeFileName(u"nul"_s + longExtension, NameSystem::windows), (u"_nul"_s + longExtension).left(180));
    const QString spacesThenLong = u"AUX"_s + QString(200, u' ') + u"x.txt"_s;
    EXPECT_EQ(sanitizeFileName(spacesThenLong, NameSystem::windows), u"_AUX"_s + QString(172, u' ') + u".txt"_s);
}

// Windows drops every dot and space that ends a name it is given in the ordinary form, and
// takes a name in the "\\?\" form as it stands: a name that still ends in one would name the
// user's own file in one form and a file beside it in the other. Elsewhere both are plain
// characters, and only the dots that end the name go, once.
TEST(SanitizeFileName, OnWindowsNoDotOrSpaceEndsTheName)
{
    struct Case
    {
        QString name;
        QString onWindows;
        QString elsewhere;
    };
    const std::vector<Case> cases = {
        {u"a. ."_s, u"a"_s, u"a."_s},
        {u"notes. ."_s, u"notes"_s, u"notes."_s},
        {u"d. . "_s, u"d"_s, u"d."_s},
        {u"x . . ."_s, u"x"_s, u"x . ."_s},
        {u"a.\u00A0."_s, u"a"_s, u"a."_s},
        {u"report.pdf . ."_s, u"report.pdf"_s, u"report.pdf ."_s},
        // Nothing left but dots and spaces.
        {u". ."_s, u"file"_s, u"file"_s},
        {u". . ."_s, u"file"_s, u". ."_s},
        {u" . . . "_s, u"file"_s, u". ."_s},
        // A device name is only seen once the dots are gone.
        {u"CON. ."_s, u"_CON"_s, u"CON."_s},
        // Inside the name they stay.
        {u"a . b"_s, u"a . b"_s, u"a . b"_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sanitizeFileName(c.name, NameSystem::windows), c.onWindows) << c.name.toStdString();
        EXPECT_EQ(sanitizeFileName(c.name, NameSystem::others), c.elsewhere) << c.name.toStdString();
    }

    // A cut at 180 units can end on a space or a dot too.
    const QString spaceAtTheCut = QString(179, u'a') + u" "_s + QString(100, u'b');
    EXPECT_EQ(sanitizeFileName(spaceAtTheCut, NameSystem::windows), QString(179, u'a'));
    const QString dotsAtTheCut = u"x."_s + QString(176, u'c') + u". "_s + QString(200, u'e');
    EXPECT_EQ(sanitizeFileName(dotsAtTheCut, NameSystem::windows), u"x."_s + QString(176, u'c'));
    const QString onlyDotsAndSpacesAtTheCut = u"."_s + QString(200, u' ') + u"x"_s;
    EXPECT_EQ(sanitizeFileName(onlyDotsAndSpacesAtTheCut, NameSystem::windows), u"file"_s);
    // and a device name followed only by spaces is one.
    const QString deviceAtTheCut = u"AUX"_s + QString(200, u' ') + u"x"_s;
    EXPECT_EQ(sanitizeFileName(deviceAtTheCut, NameSystem::windows), u"_AUX"_s);
}

TEST(SanitizeRelativeDirs, GivesSafeFolderNamesOnly)
{
    QStringList deep;
    for (int i = 1; i <= 20; ++i)
        deep.append(u"d%1"_s.arg(i));
    QStringList firstTwelve = deep.mid(0, 12);

    const std::vector<std::pair<std::optional<QString>, QStringList>> cases = {
        {std::nullopt, {}},
        {u"a.txt"_s, {}},
        {u"Photos/2024/a.jpg"_s, {u"Photos"_s, u"2024"_s}},
        {u"a\\b\\c.txt"_s, {u"a"_s, u"b"_s}},
        {u"../x/./y:z/.../a.txt"_s, {u"x"_s}},
        {u".. ./.. ./x.txt"_s, {}},
        {u". ./..\u00A0./x.txt"_s, {}},
        {u"file/a.txt"_s, {u"file"_s}},
        {u" a? /b|c/x"_s, {u"a_"_s, u"b_c"_s}},
        {deep.join(u'/') + u"/f.txt"_s, firstTwelve},
    };
    for (const auto &[rel, dirs] : cases)
        EXPECT_EQ(sanitizeRelativeDirs(rel), dirs) << rel.value_or(u"(absent)"_s).toStdString();
}

TEST(SanitizeRelativeDirs, KeepsWindowsDeviceNamesFromNamingAFolder)
{
    const QString rel = u"aux/Con.d/sub/NUL/com1.x/f.txt"_s;
    EXPECT_EQ(sanitizeRelativeDirs(rel, NameSystem::windows),
              (QStringList{u"_aux"_s, u"_Con.d"_s, u"sub"_s, u"_NUL"_s, u"_com1.x"_s}));
    EXPECT_EQ(sanitizeRelativeDirs(rel, NameSystem::others),
              (QStringList{u"aux"_s, u"Con.d"_s, u"sub"_s, u"NUL"_s, u"com1.x"_s}));
}

TEST(SanitizeRelativeDirs, OnWindowsNoDotOrSpaceEndsAFolderName)
{
    const QString rel = u"d. ./e . . /. . ./f.txt"_s;
    EXPECT_EQ(sanitizeRelativeDirs(rel, NameSystem::windows), (QStringList{u"d"_s, u"e"_s}));
    EXPECT_EQ(sanitizeRelativeDirs(rel, NameSystem::others), (QStringList{u"d."_s, u"e ."_s, u". ."_s}));
}

class UniquePathIn : public testing::Test
{
protected:
    void touch(const QString &name)
    {
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // As the code under test writes paths: in the system's own separators.
    QString path(const QString &name) const { return QDir::toNativeSeparators(QDir(m_dir.path()).filePath(name)); }

    QTemporaryDir m_dir;
};

TEST_F(UniquePathIn, SkipsTakenNamesAndPartialDownloads)
{
    EXPECT_EQ(uniquePathIn(m_dir.path(), u"report.pdf"_s), path(u"report.pdf"_s));
    touch(u"report.pdf"_s);
    EXPECT_EQ(uniquePathIn(m_dir.path(), u"report.pdf"_s), path(u"report (1).pdf"_s));
    touch(u"report (1).pdf.part"_s);
    EXPECT_EQ(uniquePathIn(m_dir.path(), u"report.pdf"_s), path(u"report (2).pdf"_s));

    touch(u"notes.txt.part"_s);
    EXPECT_EQ(uniquePathIn(m_dir.path(), u"notes.txt"_s), path(u"notes (1).txt"_s));

    touch(u".bashrc"_s);
    EXPECT_EQ(uniquePathIn(m_dir.path(), u".bashrc"_s), path(u".bashrc (1)"_s));

}

TEST_F(UniquePathIn, ANumberedNameStillFitsTheSystemsLimit)
{
    const QString stem = QString(123, QChar(u'ж'));
    const QString name = sanitizeFileName(stem + u".txt"_s, NameSystem::others);
    ASSERT_EQ(name, stem + u".txt"_s);
    touch(name);
    touch(name + u".part"_s);

    const QString numbered = uniquePathIn(m_dir.path(), name, NameSystem::others);
    EXPECT_EQ(numbered, path(QString(121, QChar(u'ж')) + u" (1).txt"_s));
    QFile partial(numbered + u".part"_s);
    EXPECT_TRUE(partial.open(QIODevice::WriteOnly)) << partial.errorString().toStdString();
}

// Whatever already stands at a name keeps it: a folder, or a link of any kind, for a link that
// points nowhere would otherwise lead the new file to wherever it points.
TEST_F(UniquePathIn, AnyEntryTakesTheNameLinksAndFoldersIncluded)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(u"photos"_s));
    QUORVEL_LINK_OR_SKIP(path(u"nonexistent/target"_s), path(u"dangling.txt"_s));
    touch(u"real.txt"_s);
    QUORVEL_LINK_OR_SKIP(path(u"real.txt"_s), path(u"live.txt"_s));
    QUORVEL_LINK_OR_SKIP(path(u"nonexistent/part"_s), path(u"pending.txt.part"_s));

    EXPECT_EQ(uniquePathIn(m_dir.path(), u"photos"_s), path(u"photos (1)"_s));
    EXPECT_EQ(uniquePathIn(m_dir.path(), u"dangling.txt"_s), path(u"dangling (1).txt"_s));
    EXPECT_EQ(uniquePathIn(m_dir.path(), u"live.txt"_s), path(u"live (1).txt"_s));
    EXPECT_EQ(uniquePathIn(m_dir.path(), u"pending.txt"_s), path(u"pending (1).txt"_s));
}

TEST_F(UniquePathIn, RaisesWhenTheCheckItselfFails)
{
    // A symbolic link that points at itself cannot be resolved: the check fails with ELOOP.
    QUORVEL_LINK_OR_SKIP(path(u"loop"_s), path(u"loop"_s));
    EXPECT_THROW(uniquePathIn(path(u"loop"_s), u"a.txt"_s), std::filesystem::filesystem_error);
}

TEST(FormatBytes, UsesSteps0f1024AndRoundsHalfUp)
{
    const double tebibyte = 1024.0 * 1024 * 1024 * 1024;
    const std::vector<std::pair<double, QString>> cases = {
        {0, u"0 Б"_s},
        {1023, u"1023 Б"_s},
        {1024, u"1.0 КБ"_s},
        {1536, u"1.5 КБ"_s},
        {1280, u"1.3 КБ"_s}, // 1.25 exactly: a tie goes up
        {1126, u"1.1 КБ"_s},
        {1048576, u"1.0 МБ"_s},
        {1048575, u"1024.0 КБ"_s},
        {523.5, u"524 Б"_s},
        {3.5 * 1024 * 1024 * 1024, u"3.5 ГБ"_s},
        {tebibyte * 1024, u"1024.0 ТБ"_s},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(formatBytes(bytes), text) << bytes;
}

} // namespace
