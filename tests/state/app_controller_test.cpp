// The controller with its real transfer service on loopback and a discovery the test feeds.

#include "core/reporting/error_report_queue.h"
#include "core/reporting/error_reporter.h"
#include "core/security/device_key.h"
#include "state/app_controller.h"
#include "state/app_settings.h"
#include "state/history_store.h"
#include "state/network_check.h"
#include "state/taskbar_alert.h"
#include "support/counting_window.h"
#include "testing/fed_discovery.h"
#include "support/logged.h"
#include "support/qt_printers.h"
#include "support/raw_http.h"
#include "support/scoped_env.h"
#include "support/service_listener.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTemporaryDir>

#include <map>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;
using quorvel::test::CountingWindow;

namespace quorvel {

// Found by argument-dependent lookup, for readable failures.
void PrintTo(const UiNotice &notice, std::ostream *out)
{
    *out << '{' << notice.message.toStdString() << (notice.isError ? ", error" : "")
         << (notice.folder ? ", folder " + notice.folder->toStdString() : std::string()) << '}';
}

} // namespace quorvel

namespace {

// Writes f0.txt, f1.txt and so on, one byte apiece, which is why the tests pass 1 as the size in
// OutgoingFile. The ASSERT returns from this helper alone: the calling test goes on after a failed
// open, with the failure already recorded.
void writeFiles(const QString &folder, int count)
{
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile file(folder + u"/f"_s + QString::number(i) + u".txt"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
}

// The time stamp is taken when the device is built, so a RemoteDevice kept in a variable and fed
// again later still carries its first time.
RemoteDevice heardDevice(const QString &id, const QString &name, const QString &address, int port)
{
    return RemoteDevice{id, name, address, port, u"linux"_s, currentTimestamp()};
}

// Builds a controller on a fed discovery but leaves init() to the tests, so that they can change
// settings, environment or services first. Members are initialised in declaration order and
// destroyed in reverse: the controller comes after the services, settings, reporter and alert it
// is built from, and so goes before them.
class AppControllerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The log is one instance for the whole process. Without clearing it, messages of earlier
        // tests would be counted by the test that expects a single shutdown message.
        AppLog::instance().clear();
        m_settings.load();
        // Received files must land in the temporary folder; tests look for them under inbox.
        m_settings.setSaveDirectory(m_dir.filePath(u"inbox"_s));
        // The alert takes ownership of the window, so a plain pointer is kept beforehand to read
        // its start and stop counts. It is valid as long as m_alert lives.
        auto window = std::make_unique<CountingWindow>();
        m_window = window.get();
        m_alert = std::make_unique<TaskbarAlert>(std::move(window));
        ControllerOptions options;
        options.services = m_services.services();
        m_controller = std::make_unique<AppController>(m_reporter, m_settings, *m_alert, options);
        // A queued connection delivers the notice on a later turn of the event loop, not inside
        // the call that caused it. A test that reads m_notices must let the loop run first, as
        // addFiles() does. The connection belongs to this controller: a test that replaces the
        // controller gets no more notices here.
        QObject::connect(m_controller.get(), &AppController::noticeAdded, m_controller.get(),
                         [this](const UiNotice &notice) { m_notices.append(notice); }, Qt::QueuedConnection);
    }

    void TearDown() override
    {
        // Shutdown is a coroutine and has to run to its end while the services and settings still
        // exist. In the test that shuts the controller down itself, this is a further call on a
        // controller already stopped.
        if (m_controller) {
            QCoro::Task<> stopping = m_controller->shutdown();
            QCoro::waitFor(stopping);
        }
    }

    // Returns once the scan of the paths has ended and its notice has been delivered, so a test
    // can check the selection and m_notices.last() straight away.
    void addFiles(const QStringList &paths)
    {
        QCoro::Task<> adding = m_controller->addFiles(paths);
        QCoro::waitFor(adding);
        test::spin(10); // the notice is delivered queued
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }
    test::FedDiscovery &discovery() const { return *m_services.discovery(); }

    // A port of the system's choosing, so that runs side by side never meet.
    const test::ScopedEnv m_anyPort{"QUORVEL_HTTP_PORT", "0"};
    // Hands its services to the controller through ControllerOptions and keeps hold of the
    // discovery, through which a test feeds devices and reads the start and disposal counts.
    test::FedServices m_services;
    QTemporaryDir m_dir;
    // Needs m_dir to be constructed already, as do the queue's path below and the save folder in
    // SetUp().
    AppSettings m_settings{m_dir.filePath(u"settings.ini"_s)};
    ErrorReportQueue m_queue{m_dir.filePath(u"error-reports.jsonl"_s)};
    ErrorReporter m_reporter{u"device"_s, false, m_queue, nullptr};
    // Not owned here: m_alert holds the window.
    CountingWindow *m_window = nullptr;
    std::unique_ptr<TaskbarAlert> m_alert;
    std::unique_ptr<AppController> m_controller;
    QList<UiNotice> m_notices;
};

// The limit is reached in the middle of a folder: 4990 are selected, the next folder offers 100,
// and 5000 - 4990 = 10 of them are taken with the rest dropped. Offering that folder once more
// finds no room, and the notice becomes an error.
TEST_F(AppControllerTest, TheSelectionStopsAtFiveThousandFilesAndSaysSo)
{
    writeFiles(path(u"big"_s), 4990);
    writeFiles(path(u"more"_s), 100);
    addFiles({path(u"big"_s)});
    EXPECT_EQ(m_controller->selectedFiles().size(), 4990);
    EXPECT_EQ(m_notices.last().message, u"Из папки «big» добавлено файлов: 4990"_s);

    addFiles({path(u"more"_s)});
    EXPECT_EQ(m_controller->selectedFiles().size(), 5000);
    EXPECT_EQ(m_notices.last(),
              (UiNotice{u"Добавлено файлов: 10 — это предел одной отправки. Остальное отправьте следующей пачкой."_s}));

    addFiles({path(u"more"_s)});
    EXPECT_EQ(m_notices.last(),
              (UiNotice{u"В очереди уже 5000 файлов — больше в одну отправку не поместится"_s, std::nullopt, true}));
    // The flag has to fall on the refusing path too, not just after a scan that added something.
    EXPECT_FALSE(m_controller->isScanning());
}

TEST_F(AppControllerTest, PickedFilesAreAddedOnceAndEmptyFoldersAreReported)
{
    writeFiles(path(u"two"_s), 2);
    QDir().mkpath(path(u"empty/"_s));
    const QString a = path(u"two/f0.txt"_s);
    const QString b = path(u"two/f1.txt"_s);
    // Four entries leave two files: the repeated path is dropped and so is the one made of blanks.
    addFiles({a, b, a, u"   "_s});
    EXPECT_EQ(m_controller->selectedFiles().size(), 2);
    EXPECT_TRUE(m_notices.isEmpty()) << "plain files need no notice";

    // The path ends in a slash, yet the notice must still give the folder's name, «empty», and not
    // an empty string.
    addFiles({path(u"empty/"_s)});
    EXPECT_EQ(m_notices.last(), (UiNotice{u"В папке «empty» нет файлов, которые можно отправить"_s, std::nullopt, true}));
    // With two folders the notice speaks of the chosen folders in general and names neither.
    // Nothing is added: one folder's files are in the selection already and the other has none.
    addFiles({path(u"two"_s), path(u"empty"_s)});
    EXPECT_EQ(m_notices.last(), (UiNotice{u"В выбранных папках нет файлов, которые можно отправить"_s, std::nullopt, true}))
        << "both files of the folder are selected already";

    // Offering the folder a second time must not have turned the two picked files into files of
    // that folder, or this call would take them out.
    m_controller->removeFolder(path(u"two"_s));
    EXPECT_EQ(m_controller->selectedFiles().size(), 2) << "picked as plain files, not from the folder";
    m_controller->clearSelection();
    EXPECT_FALSE(m_controller->hasSelection());
}

TEST_F(AppControllerTest, AChosenDeviceThatFallsSilentKeepsItsChoiceForWhenItReturns)
{
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady()) << m_controller->startupError().value_or(QString()).toStdString();
    const RemoteDevice peer = heardDevice(u"peer-1"_s, u"Peer"_s, u"127.0.0.1"_s, 53317);

    // A feed replaces the whole list of devices heard, so feeding an empty list later makes this
    // one vanish.
    discovery().feed({peer});
    ASSERT_TRUE(test::waitUntil([&] { return !m_controller->devices().isEmpty(); }, 3000));
    writeFiles(path(u"one"_s), 1);
    addFiles({path(u"one/f0.txt"_s)});
    // A copy, because the controller's list is empty for a while below and the same device is
    // chosen again at the end.
    const RemoteDevice device = m_controller->devices().first();
    m_controller->selectDevice(device);
    EXPECT_TRUE(m_controller->canSend());

    discovery().feed({}); // it said goodbye
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->devices().isEmpty(); }, 3000));
    // The choice is remembered, but a device that is not present cannot be sent to. Once the peer
    // is fed again, canSend() turns true without another call to selectDevice().
    EXPECT_FALSE(m_controller->canSend());
    discovery().feed({peer});
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->canSend(); }, 3000));

    m_controller->selectDevice(device);
    EXPECT_FALSE(m_controller->selectedDevice()) << "choosing the chosen device again clears the choice";
}

// A name that reads right to left from its middle, or hides a character, is shown as it is,
// while the file is saved under the name the sender gave.
TEST_F(AppControllerTest, NamesFromPeersAreShownWithoutInvisibleFormatting)
{
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady());
    // U+202E turns the text after it right to left, so a viewer that obeys it shows this name as
    // "photoexe.png". With the character removed it reads "photognp.exe", and the real extension
    // is visible.
    const QString trickyFile = u"photo\u202Egnp.exe"_s;
    QDir().mkpath(path(u"out"_s));
    QFile file(path(u"out/"_s + trickyFile));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // The sender's name ends in a zero width space, which must be gone from the peer's name both
    // in the request and in the history.
    TransferService sender(u"Office-PC\u200B"_s, u"sender-id"_s);
    const RemoteDevice receiver{u"x"_s, u"Me"_s, u"127.0.0.1"_s, m_controller->httpPort(), u"linux"_s, {}};
    // The stated size of 1 matches the one byte written above.
    sender.sendFiles({OutgoingFile{file.fileName(), 1, {}, {}}}, receiver);

    ASSERT_TRUE(test::waitUntil([&] { return m_controller->pendingIncoming().has_value(); }, 5000));
    const IncomingTransferSession request = *m_controller->pendingIncoming();
    EXPECT_EQ(request.peerName, u"Office-PC"_s);
    EXPECT_EQ(request.files.first().name, u"photognp.exe"_s);
    m_controller->respondToIncoming(request, true);

    ASSERT_TRUE(test::waitUntil([&] { return m_controller->history().size() == 1; }, 5000));
    const TransferItem received = m_controller->history().first();
    EXPECT_EQ(received.peerName, u"Office-PC"_s);
    EXPECT_EQ(received.meta.name, u"photognp.exe"_s);
    // On disk the name keeps the U+202E that the history item's name lacks, so the saved path
    // cannot be rebuilt from the name shown.
    EXPECT_EQ(QDir::fromNativeSeparators(received.savedPath.value_or(QString())), m_dir.filePath(u"inbox/"_s + trickyFile));
}

TEST_F(AppControllerTest, OfTwoAddressesClaimingOneIdentifierTheChosenOneGetsTheRequest)
{
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady()) << m_controller->startupError().value_or(QString()).toStdString();
    // Two spellings of this very host stand for the two addresses; each entry has a receive
    // server of its own, counting who is asked. The one not chosen is listed first, where a
    // choice held by identifier alone would find it.
    std::map<QString, int> asked;
    // The order of this list matters: "localhost" is appended first, ahead of the address that
    // will be chosen.
    QList<RemoteDevice> heard;
    std::vector<std::unique_ptr<QTcpServer>> servers;
    for (const QString &address : {u"localhost"_s, u"127.0.0.1"_s}) {
        auto server = std::make_unique<QTcpServer>();
        // No port is given, so the system picks a free one for either server, and the two entries
        // differ in port as well as in address.
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost));
        // Counting connections is enough to tell who was asked. These servers do not reply, so no
        // transfer goes beyond its request.
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(),
                         [&asked, address] { ++asked[address]; });
        // Both entries carry the identifier peer-1, which leaves address and port as the
        // difference between them.
        heard.append(heardDevice(u"peer-1"_s, u"Peer"_s, address, server->serverPort()));
        servers.push_back(std::move(server));
    }
    discovery().feed(heard);
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->devices().size() == 2; }, 3000));

    writeFiles(path(u"one"_s), 1);
    addFiles({path(u"one/f0.txt"_s)});
    const QList<RemoteDevice> devices = m_controller->devices();
    // Searched by address, so the test does not depend on the order in which the controller lists
    // its devices.
    const auto second = std::find_if(devices.cbegin(), devices.cend(),
                                     [](const RemoteDevice &d) { return d.address == u"127.0.0.1"_s; });
    ASSERT_NE(second, devices.cend());
    m_controller->selectDevice(*second);
    ASSERT_TRUE(m_controller->selectedDevice());
    EXPECT_EQ(m_controller->selectedDevice()->address, u"127.0.0.1"_s);
    m_controller->sendSelection();
    ASSERT_TRUE(test::waitUntil([&] { return asked[u"127.0.0.1"_s] > 0; }, 5000));
    // Gives a stray connection to the other address time to arrive; otherwise the zero below might
    // be read too early.
    test::spin(100);
    EXPECT_EQ(asked[u"localhost"_s], 0);
}

TEST_F(AppControllerTest, IncomingRequestsWaitInOrderAndTheAlertStopsWithTheLastAnswer)
{
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady());
    writeFiles(path(u"out"_s), 2);
    TransferService sender(u"Sender"_s, u"sender-id"_s);
    const RemoteDevice receiver{u"x"_s, u"Me"_s, u"127.0.0.1"_s, m_controller->httpPort(), u"linux"_s, {}};
    // The second request is sent after this one is pending, which fixes their order in the queue.
    const QString first = sender.sendFiles({OutgoingFile{path(u"out/f0.txt"_s), 1, {}, {}}}, receiver);
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->pendingIncoming().has_value(); }, 5000));
    const QString second = sender.sendFiles({OutgoingFile{path(u"out/f1.txt"_s), 1, {}, {}}}, receiver);
    // The alert starts anew for the second request although the first is still unanswered, so two
    // starts show that both have arrived.
    ASSERT_TRUE(test::waitUntil([&] { return m_window->starts == 2; }, 5000));
    EXPECT_EQ(m_controller->pendingIncoming()->peerName, u"Sender"_s);

    // Two requests wait. Answering the first leaves one and the alert goes on with 0 stops;
    // answering the second leaves none, and that is the single stop.
    m_controller->respondToIncoming(*m_controller->pendingIncoming(), true);
    EXPECT_EQ(m_window->stops, 0) << "one request still waits";
    ASSERT_TRUE(m_controller->pendingIncoming().has_value());
    // pendingIncoming() is read again here: after the first answer it gives the second request.
    m_controller->respondToIncoming(*m_controller->pendingIncoming(), false);
    EXPECT_EQ(m_window->stops, 1);
    EXPECT_FALSE(m_controller->pendingIncoming());

    // The declined file gets a history item as well as the received one, hence two.
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->history().size() == 2; }, 5000));
    test::spin(50);
    const auto received = std::find_if(m_notices.cbegin(), m_notices.cend(),
                                       [](const UiNotice &n) { return n.message == u"Файл получен: f0.txt"_s; });
    ASSERT_NE(received, m_notices.cend());
    EXPECT_EQ(received->folder, path(u"inbox"_s));
    // Which file exists proves the order of the queue: the "yes" went to the request for f0.txt,
    // sent first, and the "no" to the one for f1.txt.
    EXPECT_TRUE(QFile::exists(path(u"inbox/f0.txt"_s)));
    EXPECT_FALSE(QFile::exists(path(u"inbox/f1.txt"_s)));
    Q_UNUSED(first);
    Q_UNUSED(second);
}

// Paused from the tray, receiving turns every request down at once, even with automatic
// acceptance on, and asks nobody; resumed, the next request is asked about again.
TEST_F(AppControllerTest, WhileReceivingIsPausedARequestIsDeclinedWithoutAsking)
{
    // Automatic acceptance is the harder case for the pause: without the pause taking precedence,
    // f0.txt would be saved with no question asked.
    m_settings.setAutoAccept(true);
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady());
    writeFiles(path(u"out"_s), 2);
    TransferService sender(u"Sender"_s, u"sender-id"_s);
    test::Listener senderEvents(sender);
    const RemoteDevice receiver{u"x"_s, u"Me"_s, u"127.0.0.1"_s, m_controller->httpPort(), u"linux"_s, {}};

    m_controller->setReceivingPaused(true);
    sender.sendFiles({OutgoingFile{path(u"out/f0.txt"_s), 1, {}, {}}}, receiver);
    // Waiting for the sender's final status matters before checking that the file is absent, since
    // a file still on its way would be absent too.
    ASSERT_TRUE(test::waitUntil([&] { return senderEvents.allFinal(); }, 5000));
    EXPECT_EQ(senderEvents.snapshot.first().status, TransferStatus::declined);
    EXPECT_FALSE(QFile::exists(path(u"inbox/f0.txt"_s)));
    EXPECT_EQ(m_window->starts, 0) << "nobody was asked";

    m_controller->setReceivingPaused(false);
    // Nobody answers in this test. With automatic acceptance still on, f1.txt arrives by itself
    // once the pause has ended.
    sender.sendFiles({OutgoingFile{path(u"out/f1.txt"_s), 1, {}, {}}}, receiver);
    EXPECT_TRUE(test::waitUntil([&] { return QFile::exists(path(u"inbox/f1.txt"_s)); }, 5000));
}

// A sender may ask again under the same session id from the same address, listing other files:
// an answer given to the request shown must not reach the one that replaced it.
TEST_F(AppControllerTest, AnAnswerCountsOnlyForTheVeryRequestItWasGivenTo)
{
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady());
    // Requests are written by hand because the test needs one session id, "s1", used twice with
    // different lists of files. The returned task stays unfinished until the server answers, so
    // the caller has to keep it and wait for it later.
    const auto ask = [this](const nlohmann::json &files) {
        const nlohmann::json body = {
            {"sessionId", "s1"}, {"from", {{"id", "mom"}, {"name", "Mom's phone"}}}, {"files", files}};
        const QByteArray request = test::post("/api/transfer-request", QByteArray::fromStdString(body.dump()));
        return test::sendRaw(m_controller->httpPort(), request);
    };
    const nlohmann::json holiday = {{"id", "f1"}, {"name", "holiday.jpg"}, {"size", 1000}};
    const nlohmann::json invoice = {
        {"id", "f2"}, {"name", "invoice.pdf.exe"}, {"size", 1000}, {"rel", "Startup/invoice.pdf.exe"}};
    QCoro::Task<QList<test::RawResponse>> first = ask(nlohmann::json::array({holiday}));
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->pendingIncoming().has_value(); }, 5000));
    // A copy of what the user would have had on screen, kept to be answered after the replacement
    // has come.
    const IncomingTransferSession shown = *m_controller->pendingIncoming();

    QCoro::Task<QList<test::RawResponse>> second = ask(nlohmann::json::array({invoice, holiday}));
    // Both requests have the same session and sender, so the number of files, 1 or 2, is what
    // tells the replacement from the first.
    ASSERT_TRUE(test::waitUntil([&] {
        const std::optional<IncomingTransferSession> pending = m_controller->pendingIncoming();
        return pending && pending->files.size() == 2;
    }, 5000));
    EXPECT_FALSE(m_controller->isPendingIncoming(shown));
    // A "yes" to the outdated listing must do nothing: the replacement stays pending and is
    // neither accepted nor removed.
    m_controller->respondToIncoming(shown, true);
    ASSERT_TRUE(m_controller->pendingIncoming().has_value()) << "the answer to the first listing took the second";
    const IncomingTransferSession replacement = *m_controller->pendingIncoming();
    EXPECT_TRUE(m_controller->isPendingIncoming(replacement));
    EXPECT_EQ(replacement.files.first().rel, u"Startup/invoice.pdf.exe"_s);

    m_controller->respondToIncoming(replacement, false);
    EXPECT_FALSE(m_controller->pendingIncoming());
    // The second request was held open all this time and is answered by the "no" just above.
    const QList<test::RawResponse> answers = QCoro::waitFor(second);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers.first().body, R"({"accepted":false,"reason":"declined"})");
    // The replaced request ends as declined even though the user said "yes" to it, because that
    // answer came after the replacement. value(0) gives an empty response if none came, so the
    // comparison fails instead of reading past the end.
    EXPECT_EQ(QCoro::waitFor(first).value(0).body, R"({"accepted":false,"reason":"declined"})");
}

// The replacement is read in the very turn the user answers the request on screen, before the
// controller has heard of it: the "yes" meant for what was shown reaches neither, and the
// replacement takes no file until it is answered itself.
TEST_F(AppControllerTest, AYesGivenAsAReplacementIsReadReachesNeitherRequest)
{
    // Needed to connect to the service's own signal further down. The controller owns the service,
    // so the pointer is good as long as that controller lives.
    TransferService *service = nullptr;
    ControllerOptions options;
    options.services = m_services.services();
    // Wraps the real factory and changes nothing in the service; it just notes the pointer on the
    // way through.
    options.services.makeTransferService = [&service](const QString &name, const QString &id,
                                                      const TransferServiceOptions &transfer) {
        std::unique_ptr<TransferService> made = AppServices::makeRealTransferService(name, id, transfer);
        service = made.get();
        return made;
    };
    // Takes the place of the controller made in SetUp(), which was not started. The factory must
    // be in the options before construction, so the existing controller cannot be adapted.
    m_controller = std::make_unique<AppController>(m_reporter, m_settings, *m_alert, options);
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady());
    const auto ask = [this](const nlohmann::json &files) {
        const nlohmann::json body = {
            {"sessionId", "s1"}, {"from", {{"id", "mom"}, {"name", "Mom's phone"}}}, {"files", files}};
        return test::sendRaw(m_controller->httpPort(),
                             test::post("/api/transfer-request", QByteArray::fromStdString(body.dump())));
    };
    // Sends one byte for the given file of session s1 and returns the HTTP status. The uploads
    // tell whether the service itself regards the session as accepted, whatever the controller
    // shows.
    const auto upload = [this](const char *file) {
        const QByteArray target = "/api/upload?session=s1&file=" + QByteArray(file);
        return QCoro::waitFor(test::sendRaw(m_controller->httpPort(), test::post(target, "x"))).value(0).status;
    };
    const nlohmann::json holiday = {{"id", "f1"}, {"name", "holiday.jpg"}, {"size", 1}};
    const nlohmann::json payload = {{"id", "f2"}, {"name", "payload-0.exe"}, {"size", 1}};
    QCoro::Task<QList<test::RawResponse>> first = ask(nlohmann::json::array({holiday}));
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->pendingIncoming().has_value(); }, 5000));
    const IncomingTransferSession shown = *m_controller->pendingIncoming();

    // Context object of the connection below, which ends with it. It is connected after the first
    // request is pending, so the answer is given when the second one is announced and not before.
    QObject sameTurn;
    // Sender and receiver live in one thread, so the lambda runs inside the emission itself. That
    // puts the stale "yes" in the very moment between the service reading the replacement and the
    // controller showing it.
    QObject::connect(service, &TransferService::incomingRequest, &sameTurn,
                     [this, shown] { m_controller->respondToIncoming(shown, true); });
    QCoro::Task<QList<test::RawResponse>> second = ask(nlohmann::json::array({payload, holiday}));
    // The first request is closed as declined although it was the one the user accepted.
    EXPECT_EQ(QCoro::waitFor(std::move(first)).value(0).body, R"({"accepted":false,"reason":"declined"})");
    ASSERT_TRUE(test::waitUntil([&] {
        const std::optional<IncomingTransferSession> pending = m_controller->pendingIncoming();
        return pending && pending->files.size() == 2;
    }, 5000)) << "the replacement is not asked about";
    // File f2 belongs to the replacement alone. Had the stale "yes" reached that session, this
    // upload would be taken with 200.
    EXPECT_EQ(upload("f2"), 403);

    // The same upload goes from 403 to 200 once the replacement is answered itself, so the refusal
    // above was due to the missing answer and not to a malformed request.
    m_controller->respondToIncoming(*m_controller->pendingIncoming(), true);
    EXPECT_EQ(QCoro::waitFor(std::move(second)).value(0).body, R"({"accepted":true,"reason":null})");
    EXPECT_EQ(upload("f2"), 200);
}

// What the window's network check shows (and doctor prints) of a peer's name: no character
// that hides itself or turns the text around, and none that breaks or styles a line.
TEST_F(AppControllerTest, TheNetworkCheckShowsPeersNamesWithNothingHiddenInThem)
{
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady());
    // Made to look like a line of the check's own report about a device that was heard. The line
    // break before it in the name would put it on a line of its own.
    const QString forged = u"  «Папа» 10.232.0.9 — 12:00:00, группа"_s;
    // Holds one of each kind of trouble: terminal sequences that clear the screen and set the
    // window title, a bell character, a right-to-left override and a line break.
    const QString name = u"\x1b[2J\x1b]0;pwned\x07Mom\u202Egpj.exe\r\n"_s + forged;
    // The name as JSON must give it: just the override is gone, while the control characters stay,
    // since JSON escapes them within a string. The text lines are stricter and may hold neither.
    const QString cleaned = QString(name).remove(QChar(0x202E));

    DiscoveryStatus status;
    status.socketBound = true;
    status.port = 53318;
    // The status has its own record of who was heard, apart from the device list fed below, so the
    // name reaches the check along two routes.
    status.heard = {HeardRecord{u"peer-1"_s, name, u"127.0.0.1"_s, currentTimestamp(), HeardPath::group}};
    discovery().setStatus(status);
    discovery().feed({heardDevice(u"peer-1"_s, name, u"127.0.0.1"_s, 53317)});
    ASSERT_TRUE(test::waitUntil([&] { return !m_controller->devices().isEmpty(); }, 3000));

    // Answers by address but is not heard: its name is in a hint as well. Only a result made
    // up here, never asked for: an address of this host's own network, where the hint about
    // blocked beacons applies (any address does where the host has no network).
    const QString sameNetwork = [] {
        // Takes the first IPv4 address of an interface that is up and is not loopback.
        for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
            if (!interface.flags().testFlag(QNetworkInterface::IsUp) || interface.flags().testFlag(QNetworkInterface::IsLoopBack))
                continue;
            for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                    return entry.ip().toString();
            }
        }
        return u"127.0.0.1"_s;
    }();
    addressprobe::ProbeResult checked;
    checked.target = {sameNetwork, 53317};
    checked.address = QHostAddress(sameNetwork);
    // The identifier peer-2 is not among the devices heard, which is what calls for the hint that
    // repeats the name.
    checked.device = RemoteDevice{u"peer-2"_s, name, sameNetwork, 53317, u"windows"_s, currentTimestamp()};
    checked.steps = {{addressprobe::Step::connect, std::chrono::milliseconds(1), true, {}},
                     {addressprobe::Step::answer, std::chrono::milliseconds(2), true, {}}};
    const NetworkCheck check = NetworkCheck::gather(*m_controller, checked);

    const QStringList lines = check.toLines();
    for (const QString &line : lines) {
        SCOPED_TRACE(line.toStdString());
        // Whole code points are compared, so a character outside the basic plane is judged by its
        // own category and not by its surrogate halves.
        const QList<uint> codePoints = line.toUcs4();
        // Refuses control characters below 0x20, which include tab, CR, LF and ESC, then 0x7F to
        // 0x9F, and the Unicode format category, to which U+202E belongs.
        EXPECT_TRUE(std::none_of(codePoints.cbegin(), codePoints.cend(), [](uint c) {
            return c < 0x20 || (c >= 0x7F && c < 0xA0) || QChar::category(char32_t(c)) == QChar::Other_Format;
        }));
        EXPECT_FALSE(line.startsWith(forged));
    }
    // Guards against a report that passes the loop above simply by leaving the name out.
    EXPECT_GE(lines.filter(u"Mom"_s).size(), 3) << "heard, checked, and the hint about it";
    const Json json = check.toJson();
    ASSERT_FALSE(json["heard"].empty());
    EXPECT_EQ(json["heard"][0]["name"], cleaned.toStdString());
    EXPECT_EQ(json["check"]["device"]["name"], cleaned.toStdString());
}

TEST_F(AppControllerTest, AnUnwritableSaveFolderFallsBackToTheDefaultWithANotice)
{
    // A plain file stands where the save folder should be, so the folder can be neither created
    // nor used.
    QFile blocker(path(u"not-a-folder"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_settings.setSaveDirectory(path(u"not-a-folder"_s));
    m_controller->init();
    test::spin(10);
    // An empty setting means the default folder, so the unusable choice is dropped from the
    // settings and not merely passed over for this run.
    EXPECT_TRUE(m_settings.saveDirectory().isEmpty());
    EXPECT_EQ(m_notices.first(),
              (UiNotice{u"Выбранная папка недоступна, файлы снова идут в папку по умолчанию"_s, std::nullopt, true}));
}

TEST_F(AppControllerTest, NoFreePortEndsTheStartWithAStartupError)
{
    // Every port the receive server would try, taken: twenty in a row from a base free here.
    std::vector<std::unique_ptr<QTcpServer>> taken;
    int base = 40000;
    // Tries blocks of 20 ports, 40000 to 40019 first. If one port of a block is in use, the
    // sockets held so far are released and the next block is tried. The loop ends with 20 held, or
    // with fewer when no block was wholly free, which the ASSERT reports.
    for (; base < 60000 && taken.size() < 20; base += 20) {
        taken.clear();
        for (int port = base; port < base + 20; ++port) {
            auto server = std::make_unique<QTcpServer>();
            if (!server->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port)))
                break;
            taken.push_back(std::move(server));
        }
    }
    ASSERT_EQ(taken.size(), 20u);
    // The first held port is asked of its socket because base has moved on by then: after success
    // at 40000 the loop's step leaves it at 40020. The variable is set after the controller was
    // built, so this relies on init() reading the port.
    const test::ScopedEnv takenPorts("QUORVEL_HTTP_PORT", QByteArray::number(taken.front()->serverPort()));
    m_controller->init();
    EXPECT_FALSE(m_controller->isReady());
    ASSERT_TRUE(m_controller->startupError().has_value());
    EXPECT_TRUE(m_controller->startupError()->startsWith(u"Bad state: "_s)) << m_controller->startupError()->toStdString();
}

// Beacons must announce the port the receive server really bound, which is not always the
// one configured.
TEST_F(AppControllerTest, DiscoveryRunsOnTheBoundPortUntilTheOneShutdownSaysGoodbye)
{
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady());
    EXPECT_EQ(discovery().starts(), 1);
    // The environment asks for port 0, so a non-zero value here is the port the system gave, and
    // that is the one discovery must be told.
    EXPECT_NE(m_controller->httpPort(), 0);
    EXPECT_EQ(discovery().httpPort(), m_controller->httpPort());

    // Both calls are made before either is waited for, so the second meets a shutdown already
    // begun. It must join that one: one message, one goodbye.
    QCoro::Task<> first = m_controller->shutdown();
    QCoro::Task<> second = m_controller->shutdown();
    QCoro::waitFor(first);
    QCoro::waitFor(second);
    EXPECT_EQ(test::loggedMessages(u"app"_s).count(u"Остановка приложения"_s), 1);
    EXPECT_EQ(discovery().disposals(), 1);
    EXPECT_EQ(test::loggedMessages(u"app"_s).last(), u"Ресурсы освобождены"_s);
}

// Trust goes to the key whose code the user compared, and only while it is the one pinned:
// a key pinned anew meanwhile (forgotten, then met again) is not trusted by that answer.
TEST(AppControllerKeys, TrustGoesToTheKeyComparedAndForgettingStartsAgain)
{
    const test::ScopedEnv anyPort("QUORVEL_HTTP_PORT", "0");
    QTemporaryDir dir;
    const DeviceKey own = DeviceKey::loadOrCreate(dir.filePath(u"key.pem"_s), dir.filePath(u"cert.pem"_s));
    // This key and the next stand for two keys the same peer, anna, has had; own is this device's
    // identity.
    const DeviceKey compared = DeviceKey::loadOrCreate(dir.filePath(u"a.pem"_s), dir.filePath(u"a-cert.pem"_s));
    const DeviceKey pinnedLater = DeviceKey::loadOrCreate(dir.filePath(u"b.pem"_s), dir.filePath(u"b-cert.pem"_s));
    KeyPins pins(dir.filePath(u"pins.json"_s));
    AppSettings settings(dir.filePath(u"settings.ini"_s));
    settings.load();
    ErrorReportQueue queue(dir.filePath(u"reports.jsonl"_s));
    ErrorReporter reporter(u"device"_s, false, queue, nullptr);
    TaskbarAlert alert;
    ControllerOptions options;
    // The controller gets a pointer to pins, which is declared earlier and so outlives it. The
    // test reads the results from that same object.
    options.transfer.security = {own.tlsConfiguration(), own.fingerprint(), &pins};
    AppController controller(reporter, settings, alert, options);

    ASSERT_TRUE(pins.pin(u"anna"_s, pinnedLater.fingerprint()));
    // The fingerprint given is not the pinned one, so the call must leave the pin untouched. With
    // the matching fingerprint the next call sets both trusted and verified.
    controller.trustDevice(u"anna"_s, compared.fingerprint());
    EXPECT_FALSE(pins.pinOf(u"anna"_s)->trusted) << "not the key whose code was compared";
    controller.trustDevice(u"anna"_s, pinnedLater.fingerprint());
    EXPECT_TRUE(pins.pinOf(u"anna"_s)->trusted);
    EXPECT_TRUE(pins.pinOf(u"anna"_s)->verified);

    EXPECT_TRUE(controller.hasPinnedKey(u"anna"_s));
    EXPECT_TRUE(controller.forgetDeviceKey(u"anna"_s));
    EXPECT_FALSE(controller.hasPinnedKey(u"anna"_s));
    EXPECT_FALSE(controller.forgetDeviceKey(u"anna"_s)) << "nothing left to forget";
    // Without a fingerprint there is nothing to compare, yet an unknown device must still not gain
    // a pin by being trusted.
    controller.trustDevice(u"anna"_s);
    EXPECT_FALSE(pins.pinOf(u"anna"_s).has_value()) << "trust pins nothing";
}

// The window's controller, whose history outlives the run.
class KeptHistoryTest : public AppControllerTest
{
protected:
    void SetUp() override
    {
        // The base builds a controller without a history file; restart() then swaps it for one
        // that has it.
        AppControllerTest::SetUp();
        restart();
    }

    // A new controller over the same settings and history file, as the next run makes it.
    void restart()
    {
        // The old run must be over before the next one opens the same history file. init() is not
        // called here, so a test can look at the kept history before the network is up.
        if (m_controller) {
            QCoro::Task<> stopping = m_controller->shutdown();
            QCoro::waitFor(stopping);
        }
        ControllerOptions options;
        options.services = m_services.services();
        options.historyFile = path(u"history.json"_s);
        // Records the folder instead of opening it, so the test can check which one would be
        // shown.
        options.revealFolder = [this](const QString &folder) { m_revealed.append(folder); };
        // Destroys the old controller before the new one is constructed. Assignment alone would
        // build the new one first, and for a moment two controllers would share one history file.
        m_controller.reset();
        m_controller = std::make_unique<AppController>(m_reporter, m_settings, *m_alert, options);
    }

    // One file from another copy, taken when asked; the history's items then.
    QList<TransferItem> receive(const QString &name)
    {
        const QString file = path(u"out/"_s + name);
        QDir().mkpath(path(u"out"_s));
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("abc");
        out.close();
        // Built on each call because a restarted controller may be bound to another port.
        const RemoteDevice me{u"x"_s, u"Me"_s, u"127.0.0.1"_s, m_controller->httpPort(), u"linux"_s, {}};
        m_sender.sendFiles({OutgoingFile{file, 3, {}, {}}}, me);
        EXPECT_TRUE(test::waitUntil([&] { return m_controller->pendingIncoming().has_value(); }, 5000));
        // The EXPECT above does not stop the helper when the wait runs out, so the optional is
        // checked before it is used.
        if (const std::optional<IncomingTransferSession> request = m_controller->pendingIncoming())
            m_controller->respondToIncoming(*request, true);
        // The history is newest first, so the file just sent has to be its first item. The status
        // is checked too, as callers rely on the file being completely received.
        EXPECT_TRUE(test::waitUntil([&] {
            const QList<TransferItem> history = m_controller->history();
            return !history.isEmpty() && history.first().meta.name == name
                   && history.first().status == TransferStatus::completed;
        }, 5000));
        return m_controller->history();
    }

    // Lives through restart(), so the files before and after it come from the same sender.
    TransferService m_sender{u"Sender"_s, u"sender-id"_s};
    QStringList m_revealed;
};

TEST_F(KeptHistoryTest, AReceivedFileIsInTheNextRunsHistoryAndItsFolderStillOpens)
{
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady());
    receive(u"a.txt"_s);
    restart();
    // The next run saves elsewhere; the file stays where it went.
    m_settings.setSaveDirectory(path(u"elsewhere"_s));
    ASSERT_TRUE(m_controller->keepsHistory());
    const QList<TransferItem> history = m_controller->history();
    ASSERT_EQ(history.size(), 1) << "shown before the network is up";
    EXPECT_EQ(history.first().direction, TransferDirection::incoming);
    EXPECT_EQ(history.first().peerName, u"Sender"_s);
    // Saved as the system spells paths (backslashes on Windows).
    EXPECT_EQ(QDir::fromNativeSeparators(history.first().savedPath.value_or(QString())), path(u"inbox/a.txt"_s));
    // The save folder is "elsewhere" by now; opening inbox shows that the folder comes from the
    // item's own saved path and not from the present setting.
    m_controller->revealTransfer(history.first());
    EXPECT_EQ(m_revealed, QStringList{path(u"inbox"_s)});

    m_controller->init();
    ASSERT_TRUE(m_controller->isReady());
    const QList<TransferItem> next = receive(u"b.txt"_s);
    ASSERT_EQ(next.size(), 2);
    EXPECT_EQ(next.last().meta.name, u"a.txt"_s) << "this run's first, the kept ones after";
    EXPECT_EQ(QDir::fromNativeSeparators(next.first().savedPath.value_or(QString())), path(u"elsewhere/b.txt"_s));
}

// A download from a share by link is in the history beside the transfers, newest first, and
// in the next run's.
TEST_F(KeptHistoryTest, ADownloadFromAShareByLinkIsKeptLikeATransfer)
{
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady());
    receive(u"a.txt"_s);
    // The true and false are the outcome of the download: they become completed and failed in the
    // history. The address becomes part of the peer's name, after the word for a browser.
    m_controller->noteSharedDownload(u"отчёт.pdf"_s, 1200, true, u"10.0.0.7"_s);
    m_controller->noteSharedDownload(u"видео.mp4"_s, 300, false, u"10.0.0.7"_s);
    const QList<TransferItem> history = m_controller->history();
    ASSERT_EQ(history.size(), 3);
    EXPECT_EQ(history[0].meta.name, u"видео.mp4"_s);
    EXPECT_EQ(history[0].status, TransferStatus::failed);
    EXPECT_EQ(history[1].meta.name, u"отчёт.pdf"_s);
    EXPECT_EQ(history[1].status, TransferStatus::completed);
    EXPECT_EQ(history[1].peerName, u"Браузер · 10.0.0.7"_s);
    EXPECT_EQ(history[2].meta.name, u"a.txt"_s);

    restart();
    const QList<TransferItem> kept = m_controller->history();
    ASSERT_EQ(kept.size(), 3);
    EXPECT_EQ(kept[1].meta.name, u"отчёт.pdf"_s);
}

TEST_F(KeptHistoryTest, ClearingTakesTheKeptItemsAndTheRunsFinishedOnes)
{
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady());
    receive(u"a.txt"_s);
    restart();
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady());
    // One item kept from the run before, a.txt, and one from this run, b.txt: clearing has to deal
    // with both kinds.
    ASSERT_EQ(receive(u"b.txt"_s).size(), 2);

    QList<TransferChanges> changes;
    QObject::connect(m_controller.get(), &AppController::transfersChanged,
                     [&changes](const TransferChanges &change) { changes.append(change); });
    m_controller->clearHistory();
    EXPECT_TRUE(m_controller->history().isEmpty());
    // Both rows go in a single change, so a list that follows the signal is updated once.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.first().removed.size(), 2) << "the lists are told which rows went";
    // Reads the file through a store of its own: the clearing must have reached the disk by now,
    // not just the controller's memory.
    EXPECT_TRUE(HistoryStore(path(u"history.json"_s)).items().isEmpty());
    // The service still holds the run's item and keeps sending it: it stays cleared.
    const QList<TransferItem> after = receive(u"c.txt"_s);
    // Exactly one: b.txt must not come back when the service reports its items again for c.txt.
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.first().meta.name, u"c.txt"_s);
}

TEST_F(KeptHistoryTest, AllOfALargeSessionStaysInTheHistoryNotOnlyTheNewestFew)
{
    m_controller->init();
    ASSERT_TRUE(m_controller->isReady());
    // Ten more than the service's snapshotNewest, so a history built from the newest items alone
    // would come out short.
    const qsizetype count = TransferService::snapshotNewest + 10;
    writeFiles(path(u"many"_s), static_cast<int>(count));
    QList<OutgoingFile> files;
    for (qsizetype i = 0; i < count; ++i)
        files.append(OutgoingFile{path(u"many/f"_s + QString::number(i) + u".txt"_s), 1, {}, {}});
    const RemoteDevice me{u"x"_s, u"Me"_s, u"127.0.0.1"_s, m_controller->httpPort(), u"linux"_s, {}};
    m_sender.sendFiles(files, me);
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->pendingIncoming().has_value(); }, 5000));
    m_controller->respondToIncoming(*m_controller->pendingIncoming(), true);
    ASSERT_TRUE(test::waitUntil([&] { return m_controller->activeTransfers().isEmpty() && m_controller->history().size() == count; },
                                10000))
        << m_controller->history().size();
    // The number of items could be right with some files listed twice and others lost; distinct
    // names rule that out.
    QSet<QString> names;
    for (const TransferItem &item : m_controller->history())
        names.insert(item.meta.name);
    EXPECT_EQ(names.size(), count);
}

} // namespace
