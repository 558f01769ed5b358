// Many random files in one session, between two processes: every byte and every name must come
// out as the receiver's rules say. QUORVEL_INTEGRITY_FILES sets the count (100 by default;
// bench/integrity.sh runs 1000).

#include "core/util/file_names.h"

#include "integration/transfer_peers.h"
#include "support/file_digests.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 maxSize = 8 * 1024 * 1024;
constexpr int deepest = 12;

// Names in many scripts, with characters that sanitising replaces, so that some differing
// names end up equal on the receiver, and one far beyond the length limit.
const QStringList basesPool = {
    u"отчёт"_s, u"報告書"_s, u"صورة"_s, u"🎉 праздник"_s, u"Cafe\u0301"_s, u"résumé"_s, u"a:b"_s, u"a?b"_s,
    u"a_b"_s, u"a*b"_s, u"quote\"d"_s, u"pipe|d"_s, u"CON"_s, u"tab\there"_s, u"trailing dot."_s,
    u"x"_s.repeated(200), u"данные 2024"_s, u"ÅÄÖ"_s,
};
const QStringList extensionsPool = {u".txt"_s, u".bin"_s, u".tar.gz"_s, u""_s, u".ЖПГ"_s};
const QStringList foldersPool = {u"папка"_s, u"フォルダ"_s, u"dir:1"_s, u"dir?1"_s, u"dir 1"_s, u"ёж"_s};

struct Sent
{
    QString rel; // below the root folder, the root included
    QString name;
    QByteArray digest;
};

qint64 randomSize(QRandomGenerator &random)
{
    // Mostly small, some large, all of 0..8 MiB possible.
    const double u = random.generateDouble();
    return static_cast<qint64>(u * u * u * static_cast<double>(maxSize + 1));
}

void writeFile(const QString &root, const QStringList &dirs, const QString &name, qint64 size, QRandomGenerator &random,
               QList<Sent> &sent)
{
    const QString folder = QFileInfo(root).path() + u'/' + dirs.join(u'/');
    QDir().mkpath(folder);
    QFile file(folder + u'/' + name);
    if (!file.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "cannot write " << file.fileName().toStdString();
    QByteArray content(size, 0);
    random.fillRange(reinterpret_cast<quint32 *>(content.data()), size / 4);
    file.write(content);
    file.close();
    sent.append({dirs.join(u'/'), name, quorvel::test::digestOf(file.fileName())});
}

// count files below root, among them an empty one, one of the largest size and four whose
// names differ only in characters that sanitising replaces.
QList<Sent> makeTree(const QString &root, int count, QRandomGenerator &random, qint64 &bytes)
{
    QList<Sent> sent;
    const QStringList top = {QFileInfo(root).fileName()};
    for (const QString &name : {u"a:b.txt"_s, u"a?b.txt"_s, u"a_b.txt"_s, u"a*b.txt"_s})
        writeFile(root, top, name, 1000 + sent.size(), random, sent);
    writeFile(root, top, u"пусто"_s, 0, random, sent);
    writeFile(root, top, u"largest.bin"_s, maxSize, random, sent);
    for (int i = 0; sent.size() < count; ++i) {
        QStringList dirs = top;
        const int depth = i % 10 == 0 ? deepest - 1 : static_cast<int>(random.bounded(deepest));
        for (int d = 0; d < depth; ++d)
            dirs.append(foldersPool[random.bounded(foldersPool.size())]);
        QString base = basesPool[random.bounded(basesPool.size())];
        if (random.bounded(3) != 0)
            base += u' ' + QString::number(i);
        const QString name = base + extensionsPool[random.bounded(extensionsPool.size())];
        if (!QFile::exists(QFileInfo(root).path() + u'/' + dirs.join(u'/') + u'/' + name)) // drawn twice
            writeFile(root, dirs, name, randomSize(random), random, sent);
    }
    for (const Sent &file : sent)
        bytes += QFileInfo(QFileInfo(root).path() + u'/' + file.rel + u'/' + file.name).size();
    return sent;
}

// The names the receiver gives: each file goes to its sanitised folders under its sanitised
// name, numbered when taken. Played out with the receiver's own rule in an empty folder.
QMap<QString, QList<QByteArray>> expectedNames(const QList<Sent> &sent)
{
    QTemporaryDir model;
    QMap<QString, QList<QByteArray>> byGroup; // folder + sanitised name → digests
    for (const Sent &file : sent) {
        const QStringList dirs = quorvel::sanitizeRelativeDirs(file.rel + u'/' + file.name);
        byGroup[(dirs + QStringList{quorvel::sanitizeFileName(file.name)}).join(u'/')].append(file.digest);
    }
    QMap<QString, QList<QByteArray>> expected; // the group's names → digests, in any order
    for (auto group = byGroup.cbegin(); group != byGroup.cend(); ++group) {
        const QString folder = QFileInfo(model.filePath(group.key())).path();
        QDir().mkpath(folder);
        QStringList names;
        for (qsizetype n = 0; n < group.value().size(); ++n) {
            const QString path = quorvel::uniquePathIn(folder, QFileInfo(group.key()).fileName());
            QFile(path).open(QIODevice::WriteOnly);
            names.append(QDir(model.path()).relativeFilePath(path));
        }
        names.sort();
        QList<QByteArray> digests = group.value();
        std::sort(digests.begin(), digests.end());
        expected.insert(names.join(u'|'), digests);
    }
    return expected;
}

TEST(Integrity, ManyRandomFilesInOneSessionArriveWithTheirBytesAndTheExpectedNames)
{
    const int count = qEnvironmentVariableIsSet("QUORVEL_INTEGRITY_FILES")
                          ? qEnvironmentVariableIntValue("QUORVEL_INTEGRITY_FILES")
                          : 100;
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE("seed " + std::to_string(seed));
    QRandomGenerator random(seed);

    QTemporaryDir dir;
    qint64 bytes = 0;
    const QList<Sent> sent = makeTree(dir.filePath(u"outbox/Корень"_s), count, random, bytes);
    ASSERT_FALSE(HasFailure());

    const quorvel::test::PeerSession session =
        quorvel::test::runPeerSession(dir.filePath(u"inbox"_s), dir.filePath(u"outbox/Корень"_s), 600000);
    const QByteArray total = QByteArray::number(sent.size());
    EXPECT_EQ(session.senderOutput, "sent " + total + " of " + total) << session.senderErrors.toStdString();

    const QMap<QString, QByteArray> received = quorvel::test::digestsBelow(dir.filePath(u"inbox"_s));
    EXPECT_EQ(received.size(), sent.size());
    const QMap<QString, QList<QByteArray>> expected = expectedNames(sent);
    EXPECT_TRUE(expected.contains(u"Корень/a_b (1).txt|Корень/a_b (2).txt|Корень/a_b (3).txt|Корень/a_b.txt"_s));
    for (auto group = expected.cbegin(); group != expected.cend(); ++group) {
        QList<QByteArray> arrived;
        for (const QString &name : group.key().split(u'|'))
            arrived.append(received.value(name, "missing: " + name.toUtf8()));
        std::sort(arrived.begin(), arrived.end());
        EXPECT_EQ(arrived, group.value()) << group.key().toStdString();
    }
    std::cout << "integrity: " << sent.size() << " files, " << bytes << " bytes compared by SHA-256\n";
}

} // namespace
