#include "core/logging/app_log.h"
#include "core/security/device_key.h"
#include "core/security/fingerprint.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#if !defined(Q_OS_WIN)
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;
using quorvel::AppLog;
using quorvel::DeviceKey;
using quorvel::LogLevel;
using quorvel::LogRecord;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.errorString().toStdString();
    file.write(content);
}

// A data folder of its own for each test, with the two files as the program names them.
class DeviceKeyTest : public testing::Test
{
protected:
    DeviceKey start() const { return DeviceKey::loadOrCreate(keyFile, certificateFile); }

    QTemporaryDir folder;
    const QString keyFile = folder.filePath(u"device-key.pem"_s);
    const QString certificateFile = folder.filePath(u"device-certificate.pem"_s);
};

TEST_F(DeviceKeyTest, FirstStartMakesThePairAndLaterStartsLoadIt)
{
    const DeviceKey first = start();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.origin(), DeviceKey::Origin::created);
    EXPECT_TRUE(quorvel::isFingerprint(first.fingerprint())) << first.fingerprint().toStdString();
    EXPECT_EQ(first.shortFingerprint(), first.fingerprint().first(16));
    EXPECT_EQ(first.privateKey().algorithm(), QSsl::Ec);
    EXPECT_EQ(first.certificate().subjectInfo(QSslCertificate::CommonName), QStringList{DeviceKey::subjectName});
    EXPECT_GT(first.certificate().expiryDate(), QDateTime::currentDateTimeUtc().addYears(19));
    const QByteArray keyText = readAll(keyFile);
    const QByteArray certificateText = readAll(certificateFile);
    EXPECT_TRUE(keyText.startsWith("-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ(QSslCertificate(certificateText), first.certificate());

    const DeviceKey second = start();
    EXPECT_EQ(second.origin(), DeviceKey::Origin::loaded);
    EXPECT_EQ(second.fingerprint(), first.fingerprint());
    EXPECT_EQ(second.privateKey(), first.privateKey());
    EXPECT_EQ(readAll(keyFile), keyText);
    EXPECT_EQ(readAll(certificateFile), certificateText);
}

// Made readable by the user alone from the first byte: with no umask to help, and over a
// world-readable file a crash left where the key is written first.
TEST_F(DeviceKeyTest, KeyFileIsTheUsersAlone)
{
#if defined(Q_OS_WIN)
    GTEST_SKIP() << "Windows has no file modes: the key is kept in the user's own profile folder";
#else
    writeAll(keyFile + u".tmp"_s, "left by a crash");
    ::chmod(QFile::encodeName(keyFile + u".tmp"_s).constData(), 0644);
    const mode_t previous = ::umask(0);
    const DeviceKey key = start();
    ::umask(previous);
    ASSERT_FALSE(key.isNull());

    struct stat status = {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_FALSE(QFile::exists(keyFile + u".tmp"_s));
#endif
}

// The start goes on with a key for this run, and says that peers will see another next time.
TEST_F(DeviceKeyTest, AFolderThatCannotTakeTheKeyStillGivesOneForThisRun)
{
    const QString notAFolder = folder.filePath(u"file"_s);
    writeAll(notAFolder, "a file where the data folder would be");
    AppLog::instance().clear();
    const DeviceKey key =
        DeviceKey::loadOrCreate(notAFolder + u"/device-key.pem"_s, notAFolder + u"/device-certificate.pem"_s);
    EXPECT_FALSE(key.isNull());
    EXPECT_EQ(key.origin(), DeviceKey::Origin::unsaved);
    EXPECT_TRUE(quorvel::isFingerprint(key.fingerprint()));
    const QList<LogRecord> records = AppLog::instance().records();
    EXPECT_TRUE(std::any_of(records.cbegin(), records.cend(), [](const LogRecord &record) {
        return record.tag == u"security"_s && record.level == LogLevel::warning;
    }));
}

struct Spoiled
{
    const char *name;
    // Spoils what the first start saved in the two files.
    std::function<void(const QString &keyFile, const QString &certificateFile)> spoil;
    // A word of what the log must say is wrong.
    QString reason;
};

class SpoiledPairTest : public DeviceKeyTest, public testing::WithParamInterface<Spoiled>
{
};

TEST_P(SpoiledPairTest, IsMadeAnewAtStartAndTheLogSaysWhy)
{
    const QByteArray before = start().fingerprint();
    ASSERT_FALSE(before.isEmpty());
    GetParam().spoil(keyFile, certificateFile);
    AppLog::instance().clear();

    const DeviceKey replaced = start();
    ASSERT_FALSE(replaced.isNull());
    EXPECT_EQ(replaced.origin(), DeviceKey::Origin::replaced);
    EXPECT_NE(replaced.fingerprint(), before);
    const QList<LogRecord> records = AppLog::instance().records();
    const bool said = std::any_of(records.cbegin(), records.cend(), [](const LogRecord &record) {
        return record.tag == u"security"_s && record.level == LogLevel::warning && record.error
               && record.error->contains(GetParam().reason);
    });
    EXPECT_TRUE(said) << "no warning of the security log says: " << GetParam().reason.toStdString();

    // The new pair was saved: the next start keeps it.
    const DeviceKey next = start();
    EXPECT_EQ(next.origin(), DeviceKey::Origin::loaded);
    EXPECT_EQ(next.fingerprint(), replaced.fingerprint());
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, SpoiledPairTest,
    testing::Values(
        Spoiled{"DamagedKey", [](const QString &key, const QString &) { writeAll(key, "-----BEGIN PRIVATE KEY-----\nAAAA\n"); },
                u"ключ повреждён"_s},
        Spoiled{"EmptyKey", [](const QString &key, const QString &) { writeAll(key, {}); }, u"ключ повреждён"_s},
        Spoiled{"TruncatedCertificate",
                [](const QString &, const QString &certificate) {
                    const QByteArray text = readAll(certificate);
                    writeAll(certificate, text.first(text.size() / 2));
                },
                u"сертификат повреждён"_s},
        Spoiled{"KeyOfAnotherPair",
                [](const QString &key, const QString &) {
                    const QTemporaryDir other;
                    const QString otherKey = other.filePath(u"key.pem"_s);
                    ASSERT_FALSE(DeviceKey::loadOrCreate(otherKey, other.filePath(u"cert.pem"_s)).isNull());
                    writeAll(key, readAll(otherKey));
                },
                u"не подходит"_s},
        Spoiled{"MissingKey", [](const QString &key, const QString &) { QFile::remove(key); }, u"нет файла ключа"_s},
        Spoiled{"MissingCertificate", [](const QString &, const QString &certificate) { QFile::remove(certificate); },
                u"нет файла сертификата"_s}),
    [](const testing::TestParamInfo<Spoiled> &info) { return std::string(info.param.name); });

TEST_F(DeviceKeyTest, FingerprintIsTheSha256OfThePublicKeyInfo)
{
    const DeviceKey key = start();
    ASSERT_FALSE(key.isNull());
    // Qt's own reading of the certificate: its public key in DER is the SubjectPublicKeyInfo.
    const QByteArray publicKeyInfo = key.certificate().publicKey().toDer();
    ASSERT_FALSE(publicKeyInfo.isEmpty());
    EXPECT_EQ(QCryptographicHash::hash(publicKeyInfo, QCryptographicHash::Sha256).toHex(), key.fingerprint());
    EXPECT_EQ(quorvel::fingerprintOf(key.certificate()), key.fingerprint());
    EXPECT_TRUE(quorvel::fingerprintOf(QSslCertificate()).isEmpty());

    // And the openssl tool's, where there is one.
    const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
    if (openssl.isEmpty())
        return;
    QProcess extract;
    extract.start(openssl, {u"x509"_s, u"-pubkey"_s, u"-noout"_s, u"-in"_s, certificateFile});
    ASSERT_TRUE(extract.waitForFinished(30000));
    QProcess toDer;
    toDer.start(openssl, {u"pkey"_s, u"-pubin"_s, u"-outform"_s, u"DER"_s});
    ASSERT_TRUE(toDer.waitForStarted(30000));
    toDer.write(extract.readAllStandardOutput());
    toDer.closeWriteChannel();
    ASSERT_TRUE(toDer.waitForFinished(30000));
    EXPECT_EQ(QCryptographicHash::hash(toDer.readAllStandardOutput(), QCryptographicHash::Sha256).toHex(),
              key.fingerprint());
}

} // namespace
