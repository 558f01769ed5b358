#include "support/file_digests.h"
#include "support/qt_printers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString peerProgram = QStringLiteral(TRANSFER_PEER_PATH);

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
    write(tree + u"/итоги.pdf"_s, 2 * 1024 * 1024 + 3);
    write(tree + u"/q1/январь/data.csv"_s, 70000);
    write(tree + u"/q1/empty.txt"_s, 0);
    write(tree + u"/q2/deep/er/est/x.bin"_s, 1);

    QProcess receiver;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QUORVEL_HTTP_PORT"_s, u"0"_s);
    receiver.setProcessEnvironment(environment);
    receiver.start(peerProgram, {u"receive"_s, dir.filePath(u"inbox"_s)});
    ASSERT_TRUE(receiver.waitForReadyRead(10000));
    const QByteArray banner = receiver.readLine().trimmed();
    ASSERT_TRUE(banner.startsWith("listening ")) << banner.toStdString();

    QProcess sender;
    sender.start(peerProgram, {u"send"_s, QString::fromLatin1(banner.mid(10)), tree});
    ASSERT_TRUE(sender.waitForFinished(60000));
    EXPECT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().toStdString();
    EXPECT_EQ(sender.readAllStandardOutput().trimmed(), "sent 4 of 4");
    ASSERT_TRUE(receiver.waitForFinished(10000));
    EXPECT_EQ(receiver.readAllStandardOutput().trimmed(), "received 4 of 4");

    const auto sent = quorvel::test::digestsBelow(tree);
    EXPECT_EQ(sent.size(), 4);
    EXPECT_EQ(quorvel::test::digestsBelow(dir.filePath(u"inbox/Отчёты 2024"_s)), sent);
}

} // namespace
