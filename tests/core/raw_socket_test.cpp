#include "core/http/raw_socket.h"

#include "support/qt_printers.h"
#include "support/wait.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

using namespace quorvel::http;
using quorvel::test::waitUntil;

namespace {

// A connected pair on loopback: `client` writes, `accepted` is the server's end.
struct SocketPair
{
    QTcpServer server;
    QTcpSocket client;
    std::unique_ptr<QTcpSocket> accepted;

    SocketPair()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        EXPECT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState && server.hasPendingConnections(); }));
        accepted.reset(server.nextPendingConnection());
    }
};

QByteArray piece(int index, qsizetype size)
{
    return QByteArray(size, static_cast<char>('a' + index % 26));
}

} // namespace

// Pieces written while the system's buffer is full wait in Qt's, and a later piece must never
// overtake them on its way to the system.
TEST(WriteThrough, KeepsOrderWhenTheSystemBufferFillsAndDrains)
{
#if defined(_WIN32)
    GTEST_SKIP() << "on Windows every piece goes through Qt's own buffer: none can overtake another";
#endif
    SocketPair pair;
    QByteArray expected;
    for (int index = 0; index < 40; ++index) {
        // Small pieces between large ones: some go straight out, some queue behind.
        const QByteArray bytes = piece(index, index % 3 == 0 ? 512 * 1024 : 700);
        writeThrough(pair.client, bytes);
        expected += bytes;
    }
    EXPECT_GT(pair.client.bytesToWrite(), 0) << "the system took everything: the test shows nothing";

    QByteArray received;
    bool tailWritten = false;
    ASSERT_TRUE(waitUntil([&] {
        received += pair.accepted->readAll();
        if (!tailWritten && received.size() >= expected.size() / 2) {
            EXPECT_GT(pair.client.bytesToWrite(), 0) << "Qt's buffer had drained already";
            writeThrough(pair.client, "tail");
            tailWritten = true;
        }
        return received.size() >= expected.size() + 4;
    }, 30000));
    EXPECT_EQ(received, expected + "tail");
}
