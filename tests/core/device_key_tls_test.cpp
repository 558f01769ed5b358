#include "core/security/device_key.h"
#include "core/security/fingerprint.h"
#include "support/wait.h"

#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using quorvel::DeviceKey;
using quorvel::fingerprintOf;

namespace {

enum class Who { server, client, stranger };

// How one side judges the other: by the pin alone (the certificate asked for, compared by its
// fingerprint after the handshake), or by the chain too, trusting exactly the certificate it
// expects and nothing else.
struct Case
{
    const char *name;
    std::optional<Who> serverExpects; // nothing: the pin alone
    std::optional<Who> clientExpects;
    Who clientPresents;
    bool connects;
};

class DeviceKeyTls : public testing::TestWithParam<Case>
{
protected:
    static void SetUpTestSuite()
    {
        folder = std::make_unique<QTemporaryDir>();
        for (const auto &[who, name] : {std::pair{Who::server, "server"}, {Who::client, "client"}, {Who::stranger, "stranger"}}) {
            const QString base = folder->filePath(QString::fromLatin1(name));
            keys.emplace(who, DeviceKey::loadOrCreate(base + u"-key.pem"_s, base + u"-cert.pem"_s));
        }
    }
    static void TearDownTestSuite()
    {
        keys.clear();
        folder.reset();
    }

    static QSslConfiguration configuration(Who own, std::optional<Who> expected)
    {
        QSslConfiguration tls = keys.at(own).tlsConfiguration();
        if (expected) {
            tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
            tls.setCaCertificates({keys.at(*expected).certificate()});
        }
        return tls;
    }

    static inline std::unique_ptr<QTemporaryDir> folder;
    static inline std::map<Who, DeviceKey> keys;
};

TEST_P(DeviceKeyTls, TwoDeviceKeysShakeHandsOverTls13AndSeeEachOthersFingerprint)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS backend here";
    const Case &c = GetParam();
    for (const auto &[who, key] : keys)
        ASSERT_FALSE(key.isNull());

    QSslServer server;
    server.setSslConfiguration(configuration(Who::server, c.serverExpects));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QSslSocket *accepted = nullptr;
    bool serverFailed = false;
    QObject::connect(&server, &QSslServer::pendingConnectionAvailable, &server,
                     [&] { accepted = static_cast<QSslSocket *>(server.nextPendingConnection()); });
    QObject::connect(&server, &QSslServer::errorOccurred, &server, [&] { serverFailed = true; });

    QSslSocket client;
    client.setSslConfiguration(configuration(c.clientPresents, c.clientExpects));
    // The certificate names no host: a client that checks the chain checks this name instead.
    client.setPeerVerifyName(DeviceKey::subjectName);
    bool clientFailed = false;
    QObject::connect(&client, &QSslSocket::errorOccurred, &client, [&] { clientFailed = true; });
    client.connectToHostEncrypted(u"127.0.0.1"_s, server.serverPort());

    const bool settled = quorvel::test::waitUntil([&] {
        return (accepted != nullptr && client.isEncrypted()) || (serverFailed && client.state() == QAbstractSocket::UnconnectedState)
               || clientFailed;
    });
    ASSERT_TRUE(settled) << "backend " << QSslSocket::activeBackend().toStdString();
    if (!c.connects) {
        EXPECT_EQ(accepted, nullptr);
        return;
    }
    ASSERT_NE(accepted, nullptr) << client.errorString().toStdString();
    EXPECT_EQ(client.sessionProtocol(), QSsl::TlsV1_3);
    EXPECT_EQ(accepted->sessionProtocol(), QSsl::TlsV1_3);
    EXPECT_EQ(fingerprintOf(client.peerCertificate()), keys.at(Who::server).fingerprint());
    EXPECT_EQ(fingerprintOf(accepted->peerCertificate()), keys.at(c.clientPresents).fingerprint());

    // And the connection carries bytes both ways.
    client.write("ping");
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return accepted->bytesAvailable() >= 4; }));
    EXPECT_EQ(accepted->readAll(), "ping");
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, DeviceKeyTls,
    testing::Values(Case{"PinsAlone", std::nullopt, std::nullopt, Who::client, true},
                    Case{"ServerTrustsTheClientsCertificate", Who::client, std::nullopt, Who::client, true},
                    Case{"ServerRefusesAnotherCertificate", Who::client, std::nullopt, Who::stranger, false},
                    Case{"ClientTrustsTheServersCertificate", std::nullopt, Who::server, Who::client, true},
                    Case{"ClientRefusesAnotherCertificate", std::nullopt, Who::stranger, Who::client, false}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
