/*
 * Sends a small folder tree from one process to another over loopback and compares the digests of
 * what was saved with those of the source. The tree is written first, both peers then run to their
 * end, and only after that are the digests read.
 */
#include "integration/transfer_peers.h"
#include "support/file_digests.h"
#include "support/qt_printers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

void write(const QString &path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    file.write(bytes);
}

TEST(TwoProcesses, AFolderArrivesByteIdenticalWithItsStructure)
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(u"Отчёты 2024"_s);
    // Three bytes over 2 MiB, so a transfer in even blocks has to end with a short one.
    write(tree + u"/итоги.pdf"_s, 2 * 1024 * 1024 + 3);
    write(tree + u"/q1/январь/data.csv"_s, 70000);
    write(tree + u"/q1/empty.txt"_s, 0);
    write(tree + u"/q2/deep/er/est/x.bin"_s, 1);

    const quorvel::test::PeerSession session = quorvel::test::runPeerSession(dir.filePath(u"inbox"_s), tree, 60000);
    EXPECT_EQ(session.senderExitCode, 0) << session.senderErrors.toStdString();
    EXPECT_EQ(session.senderOutput, "sent 4 of 4");
    EXPECT_EQ(session.receiverOutput, "received 4 of 4");

    const auto sent = quorvel::test::digestsBelow(tree);
    // Two empty results would also be equal, so the count is checked first.
    EXPECT_EQ(sent.size(), 4);
    EXPECT_EQ(quorvel::test::digestsBelow(dir.filePath(u"inbox/Отчёты 2024"_s)), sent);
}

} // namespace
