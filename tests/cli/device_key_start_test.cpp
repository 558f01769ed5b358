#include "cli/cli_loopback.h"

#include <QFile>

#if !defined(Q_OS_WIN)
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace quorvel::test {
namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using DeviceKeyAtStart = CliLoopbackTest;

// What the program keeps beside its log, in the user's own data folder.
TEST_F(DeviceKeyAtStart, TheFirstStartMakesTheKeyAndTheNextKeepsIt)
{
    const QString data = m_dir.filePath(u"home1/QuorvelSend"_s);
    receiver().kill();
    const QByteArray key = readAll(data + u"/device-key.pem"_s);
    const QByteArray certificate = readAll(data + u"/device-certificate.pem"_s);
    EXPECT_TRUE(key.startsWith("-----BEGIN PRIVATE KEY-----"));
    EXPECT_TRUE(certificate.startsWith("-----BEGIN CERTIFICATE-----"));
    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(data + u"/device-key.pem"_s).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    receiver().kill();
    EXPECT_EQ(readAll(data + u"/device-key.pem"_s), key);
    EXPECT_EQ(readAll(data + u"/device-certificate.pem"_s), certificate);
}

} // namespace
} // namespace quorvel::test
