// A sender sends the file that was chosen, or nothing: a file swapped after the choice (for a
// link to a secret of the sender's, or for another file of the same name) never leaves.
#include "core/transfer/transfer_service.h"
#include "core/util/folder_scan.h"

#include "support/qt_printers.h"
#include "support/scoped_env.h"
#include "support/service_listener.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;
using quorvel::test::Listener;

namespace {

enum class Swap { symbolicLink, hardLink };

struct SwapCase
{
    const char *name;
    Swap swap;
    qint64 listedSize; // of the file chosen; the secret has 65 bytes
};

class ChosenFile : public testing::TestWithParam<SwapCase>
{
protected:
    void SetUp() override
    {
        receiver.setSaveDirectory(m_dir.filePath(u"received"_s));
        sender.setSaveDirectory(m_dir.filePath(u"sender-inbox"_s));
        sender.start();
        device = RemoteDevice{u"receiver-id"_s, u"Получатель"_s, u"127.0.0.1"_s, receiver.start(), u"linux"_s, {}};
    }

    QString write(const QString &relative, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QString received(const QString &relative) const { return m_dir.filePath(u"received/"_s + relative); }

    test::ScopedEnv m_port{"QUORVEL_HTTP_PORT", "0"};
    TransferService sender{u"Отправитель"_s, u"sender-id"_s};
    TransferService receiver{u"Получатель"_s, u"receiver-id"_s};
    Listener senderEvents{sender};
    Listener receiverEvents{receiver};
    RemoteDevice device;
    QTemporaryDir m_dir;
};

TEST_P(ChosenFile, AFileSwappedWhileTheReceiverDecidesIsRefusedAndNothingOfItLeaves)
{
    const SwapCase &c = GetParam();
#if defined(_WIN32)
    if (c.swap == Swap::symbolicLink)
        GTEST_SKIP() << "making a symbolic link needs a privilege on Windows";
#endif
    const QByteArray secret = QByteArray("-----BEGIN PRIVATE KEY-----\n") + QByteArray(36, 'k') + '\n';
    ASSERT_EQ(secret.size(), 65);
    const QString key = write(u"home/.ssh/id_key"_s, secret);
    const QString photo = write(u"album/photo.jpg"_s, QByteArray(c.listedSize, 'p'));
    FolderScan scan = QCoro::waitFor(collectFiles({m_dir.filePath(u"album"_s)}, 5000));
    ASSERT_EQ(scan.files.size(), 1);

    sender.sendFiles(scan.files, device);
    ASSERT_TRUE(test::waitUntil([this] { return !receiverEvents.requests.isEmpty(); }));
    ASSERT_TRUE(QFile::remove(photo));
    std::error_code error;
    if (c.swap == Swap::symbolicLink)
        std::filesystem::create_symlink(key.toStdString(), photo.toStdString(), error);
    else
        std::filesystem::create_hard_link(key.toStdString(), photo.toStdString(), error);
    ASSERT_FALSE(error) << error.message();
    receiver.respondToIncoming(receiverEvents.requests.first().ticket, true);

    ASSERT_TRUE(test::waitUntil([this] { return senderEvents.allFinal() && !senderEvents.finished.isEmpty(); }));
    EXPECT_EQ(senderEvents.finished.first().status, TransferStatus::failed);
    EXPECT_TRUE(senderEvents.finished.first().error.value_or(QString()).startsWith(u"Не удалось прочитать файл"_s))
        << senderEvents.finished.first().error.value_or(QString()).toStdString();
    test::spin(100);
    EXPECT_FALSE(QFileInfo::exists(received(u"album/photo.jpg"_s)));
    for (const TransferItem &item : std::as_const(receiverEvents.snapshot))
        EXPECT_EQ(item.bytesTransferred, 0) << "bytes of the swapped file reached the receiver";
}

INSTANTIATE_TEST_SUITE_P(Swaps, ChosenFile,
                         testing::Values(SwapCase{"LinkOfTheListedSize", Swap::symbolicLink, 65},
                                         SwapCase{"LinkToASmallerFile", Swap::symbolicLink, 300000},
                                         SwapCase{"HardLinkOfTheListedSize", Swap::hardLink, 65}),
                         [](const testing::TestParamInfo<SwapCase> &info) { return std::string(info.param.name); });

} // namespace
