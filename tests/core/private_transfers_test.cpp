// Transfers between two copies of ours go over TLS with both keys shown, and the first key seen
// for a device is the one it must show from then on: a copy posing as a known device (another
// key, or no TLS where it spoke TLS before) gets nothing, whether found by name or by address;
// the real device back with its key, or one whose key was forgotten, is taken again.
#include "core/protocol/transfer_protocol.h"
#include "core/security/device_key.h"
#include "core/security/fingerprint.h"
#include "core/transfer/transfer_service.h"

#include "support/qt_printers.h"
#include "support/raw_http.h"
#include "support/scoped_env.h"
#include "support/service_listener.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;
using quorvel::test::Listener;

namespace {

// One copy: its key, its pins and its transfer service, receiving into received/.
struct Copy
{
    Copy(const QTemporaryDir &dir, const QString &name, const QString &id)
        : key(DeviceKey::loadOrCreate(dir.filePath(name + u"-key.pem"_s), dir.filePath(name + u"-cert.pem"_s)))
        , pins(dir.filePath(name + u"-pins.json"_s))
        , service(name, id, TransferServiceOptions{.security = {key.tlsConfiguration(), key.fingerprint(), &pins}})
        , events(service)
        , saved(dir.filePath(name + u"-received"_s))
    {
        service.setSaveDirectory(saved);
        port = service.start();
        QObject::connect(&service, &TransferService::incomingRequest, &events.context,
                         [this](const IncomingTransferSession &session) { service.respondToIncoming(session.ticket, true); },
                         Qt::QueuedConnection);
    }

    // As its beacon or its information answer describe it.
    RemoteDevice heardAs(const QString &id, const QString &name) const
    {
        return RemoteDevice{id, name, u"127.0.0.1"_s, port, u"linux"_s, {}, service.capabilities().tlsFingerprint};
    }

    DeviceKey key;
    KeyPins pins;
    TransferService service;
    Listener events;
    QString saved;
    quint16 port = 0;
};

class PrivateTransfers : public testing::Test
{
protected:
    void SetUp() override
    {
        sender = std::make_unique<Copy>(m_dir, u"sender"_s, u"sender-id"_s);
        receiver = std::make_unique<Copy>(m_dir, u"receiver"_s, u"receiver-id"_s);
        QFile file(m_dir.filePath(u"photo.jpg"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(200 * 1024, 'p'));
        photo = file.fileName();
    }

    // Sends the photo and gives the sender's last item of that session once it ended.
    TransferItem send(const RemoteDevice &to)
    {
        const qsizetype before = sender->events.finished.size();
        const QString sessionId =
            sender->service.sendFiles({OutgoingFile{photo, QFileInfo(photo).size(), std::nullopt, std::nullopt}}, to);
        EXPECT_TRUE(test::waitUntil([&] { return sender->events.finished.size() > before; }));
        const TransferItem item = sender->events.finished.isEmpty() ? TransferItem{} : sender->events.finished.last();
        EXPECT_EQ(item.sessionId, sessionId);
        return item;
    }

    // A copy claiming the receiver's id with a key of its own.
    std::unique_ptr<Copy> impostor() { return std::make_unique<Copy>(m_dir, u"impostor"_s, u"receiver-id"_s); }

    test::ScopedEnv m_port{"QUORVEL_HTTP_PORT", "0"};
    QTemporaryDir m_dir;
    std::unique_ptr<Copy> sender;
    std::unique_ptr<Copy> receiver;
    QString photo;
};

TEST_F(PrivateTransfers, BothSidesShowTheSameCodeAndPinEachOthersKeyAtTheFirstContact)
{
    const TransferItem sent = send(receiver->heardAs(u"receiver-id"_s, u"Получатель"_s));
    ASSERT_EQ(sent.status, TransferStatus::completed) << sent.error.value_or(QString()).toStdString();
    ASSERT_TRUE(sent.encryption.has_value());
    EXPECT_EQ(sent.encryption->code.size(), 7) << "six digits in two groups";

    ASSERT_EQ(receiver->events.requests.size(), 1);
    const IncomingTransferSession &request = receiver->events.requests.first();
    EXPECT_EQ(request.peerKey, PeerKey::firstContact);
    ASSERT_TRUE(request.encryption.has_value());
    EXPECT_EQ(request.encryption->code, sent.encryption->code);
    EXPECT_EQ(request.peerFingerprint, sender->key.fingerprint());
    EXPECT_EQ(sender->pins.pinOf(u"receiver-id"_s)->fingerprint, receiver->key.fingerprint());
    EXPECT_EQ(receiver->pins.pinOf(u"sender-id"_s)->fingerprint, sender->key.fingerprint());
    EXPECT_TRUE(QFileInfo::exists(receiver->saved + u"/photo.jpg"_s));

    send(receiver->heardAs(u"receiver-id"_s, u"Получатель"_s));
    ASSERT_EQ(receiver->events.requests.size(), 2);
    EXPECT_EQ(receiver->events.requests.last().peerKey, PeerKey::known);
    EXPECT_FALSE(receiver->events.requests.last().trusted);

    // Verified with its code and trusted by the user: the pinned key now stands for the device.
    receiver->pins.markVerified(u"sender-id"_s);
    receiver->pins.markTrusted(u"sender-id"_s);
    send(receiver->heardAs(u"receiver-id"_s, u"Получатель"_s));
    ASSERT_EQ(receiver->events.requests.size(), 3);
    EXPECT_TRUE(receiver->events.requests.last().trusted);
}

// By name the impostor announces its own key; by address it may repeat the real one's short
// fingerprint, and the handshake shows its key is another.
TEST_F(PrivateTransfers, ACopyPosingAsAKnownDeviceGetsNothingWhileTheRealOneAndAForgottenKeyAreTakenAgain)
{
    ASSERT_EQ(send(receiver->heardAs(u"receiver-id"_s, u"Получатель"_s)).status, TransferStatus::completed);
    const std::unique_ptr<Copy> posing = impostor();

    struct Case
    {
        const char *what;
        RemoteDevice device;
    };
    RemoteDevice repeatingTheRealKey = posing->heardAs(u"receiver-id"_s, u"Получатель"_s);
    repeatingTheRealKey.tlsFingerprint = receiver->service.capabilities().tlsFingerprint;
    RemoteDevice plain = posing->heardAs(u"receiver-id"_s, u"Получатель"_s);
    plain.tlsFingerprint.clear();
    const Case cases[] = {
        {"its own key announced", posing->heardAs(u"receiver-id"_s, u"Получатель"_s)},
        {"the real key announced", repeatingTheRealKey},
        {"no TLS announced", plain},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TransferItem refused = send(c.device);
        EXPECT_EQ(refused.status, TransferStatus::failed);
        EXPECT_TRUE(refused.error.value_or(QString()).contains(u"«Получатель»"_s)) << refused.error->toStdString();
        EXPECT_TRUE(refused.error.value_or(QString()).contains(u"ничего не отправлено"_s));
    }
    test::spin(50);
    EXPECT_TRUE(posing->events.requests.isEmpty()) << "not even the request reached it";
    EXPECT_FALSE(QFileInfo::exists(posing->saved + u"/photo.jpg"_s));

    EXPECT_EQ(send(receiver->heardAs(u"receiver-id"_s, u"Получатель"_s)).status, TransferStatus::completed)
        << "the real device, back with its key";
    EXPECT_EQ(sender->pins.pinOf(u"receiver-id"_s)->fingerprint, receiver->key.fingerprint());

    ASSERT_TRUE(sender->pins.forget(u"receiver-id"_s));
    EXPECT_EQ(send(posing->heardAs(u"receiver-id"_s, u"Получатель"_s)).status, TransferStatus::completed)
        << "a forgotten key: the next contact is a first one";
    EXPECT_EQ(sender->pins.pinOf(u"receiver-id"_s)->fingerprint, posing->key.fingerprint());
}

// A receiver meets a known id with another key, or without TLS after it spoke TLS: the request
// says so, and a session asked for over TLS takes uploads from the same key only.
TEST_F(PrivateTransfers, AReceiverTellsAChangedKeyAndADowngradeAndTakesUploadsOnlyFromTheKeyThatAsked)
{
    ASSERT_EQ(send(receiver->heardAs(u"receiver-id"_s, u"Получатель"_s)).status, TransferStatus::completed);

    Copy other(m_dir, u"other"_s, u"sender-id"_s); // another key under the sender's id
    other.service.sendFiles({OutgoingFile{photo, QFileInfo(photo).size(), std::nullopt, std::nullopt}},
                            receiver->heardAs(u"receiver-id"_s, u"Получатель"_s));
    ASSERT_TRUE(test::waitUntil([&] { return receiver->events.requests.size() == 2; }));
    EXPECT_EQ(receiver->events.requests.last().peerKey, PeerKey::changed);
    EXPECT_TRUE(receiver->events.requests.last().isKeyInDoubt());

    // The plain protocol, as a peer following it speaks it, under the sender's id.
    const QByteArray request = protocol::transferRequestBody(u"plain-session"_s, u"sender-id"_s, u"Отправитель"_s,
                                                             {FileMeta{u"f1"_s, u"a.txt"_s, 1, u"text/plain"_s, {}}});
    const QList<test::RawResponse> answers = QCoro::waitFor(test::sendRaw(
        receiver->port, "POST /api/transfer-request HTTP/1.1\r\nhost: x\r\ncontent-length: "
                            + QByteArray::number(request.size()) + "\r\n\r\n" + request));
    ASSERT_EQ(answers.size(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return receiver->events.requests.size() == 3; }));
    EXPECT_EQ(receiver->events.requests.last().peerKey, PeerKey::downgrade);

    // The session the TLS request opened, its upload tried without TLS from the same address.
    const QString tlsSession = receiver->events.requests.first().sessionId;
    const QString fileId = receiver->events.requests.first().files.first().id;
    const QList<test::RawResponse> upload = QCoro::waitFor(test::sendRaw(
        receiver->port, "POST /api/upload?" + protocol::uploadQuery(tlsSession, fileId)
                            + " HTTP/1.1\r\nhost: x\r\ncontent-length: 1\r\n\r\nx"));
    ASSERT_EQ(upload.size(), 1);
    EXPECT_EQ(upload.first().status, 403);
}

} // namespace
