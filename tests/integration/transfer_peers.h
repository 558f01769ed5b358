#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

namespace quorvel::test {

// What the two transfer-peer processes of one session printed.
struct PeerSession
{
    int senderExitCode = -1;
    QByteArray senderOutput; // "sent N of M"
    QByteArray senderErrors;
    QByteArray receiverOutput; // "received N of M"
};

// One whole session on loopback: a receiver saving into inbox, then a sender of path to it.
// Fails the test and gives what it has when a process does not start or end in time.
inline PeerSession runPeerSession(const QString &inbox, const QString &path, int sendLimitMs)
{
    const QString program = QStringLiteral(TRANSFER_PEER_PATH);
    PeerSession result;
    QProcess receiver;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVEL_HTTP_PORT"), QStringLiteral("0"));
    receiver.setProcessEnvironment(environment);
    receiver.start(program, {QStringLiteral("receive"), inbox});
    if (!receiver.waitForReadyRead(10000)) {
        ADD_FAILURE() << "the receiver did not start";
        return result;
    }
    const QByteArray banner = receiver.readLine().trimmed();
    if (!banner.startsWith("listening ")) {
        ADD_FAILURE() << "the receiver said " << banner.toStdString();
        return result;
    }

    QProcess sender;
    sender.start(program, {QStringLiteral("send"), QString::fromLatin1(banner.mid(10)), path});
    EXPECT_TRUE(sender.waitForFinished(sendLimitMs)) << "the sender did not finish in time";
    result.senderExitCode = sender.exitCode();
    result.senderOutput = sender.readAllStandardOutput().trimmed();
    result.senderErrors = sender.readAllStandardError();
    EXPECT_TRUE(receiver.waitForFinished(30000)) << "the receiver did not end after the session";
    result.receiverOutput = receiver.readAllStandardOutput().trimmed();
    return result;
}

} // namespace quorvel::test
