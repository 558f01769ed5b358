// Peers reached by address, which discovery does not hear: the controller with its real
// transfer service on loopback and a fed discovery, and a receiver of its own there.

#include "core/reporting/error_report_queue.h"
#include "core/reporting/error_reporter.h"
#include "state/app_controller.h"
#include "state/app_settings.h"
#include "state/remembered_devices.h"
#include "state/taskbar_alert.h"
#include "support/counting_window.h"
#include "testing/fed_discovery.h"
#include "support/file_digests.h"
#include "support/qt_printers.h"
#include "support/random_files.h"
#include "support/reply_server.h"
#include "support/scoped_env.h"
#include "support/wait.h"

#include <QTcpServer>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// Each test runs against a live controller whose settings, inbox and report queue lie in m_dir.
// Starting and stopping are helpers apart from SetUp and TearDown, so that a test can restart the
// controller in mid-body over the same settings file.
class RememberedDevicesTest : public testing::Test
{
protected:
    void SetUp() override { startController(); }
    void TearDown() override { stopController(); }

    // On a restart stopController() must come first, because the settings and the alert that a
    // running controller was built with are replaced here. The new AppSettings reads the same
    // settings.ini, so it knows only what the last run wrote there.
    void startController()
    {
        m_settings = std::make_unique<AppSettings>(m_dir.filePath(u"settings.ini"_s));
        m_settings->load();
        m_alert = std::make_unique<TaskbarAlert>(std::make_unique<test::CountingWindow>());
        ControllerOptions options;
        options.services = m_services.services();
        options.saveDirectoryOverride = m_dir.filePath(u"inbox"_s);
        // Half a second, so that the 10 s wait after the restart below spans about twenty
        // intervals.
        options.rememberedInterval = std::chrono::milliseconds(500);
        m_controller = std::make_unique<AppController>(m_reporter, *m_settings, *m_alert, options);
        m_controller->init();
        // A fatal failure leaves only this helper: from SetUp it keeps the test body from running,
        // but after a restart in mid-body the test goes on.
        ASSERT_TRUE(m_controller->isReady()) << m_controller->startupError().value_or(QString()).toStdString();
    }

    // Does nothing without a controller, so a second call in a row is harmless. The shutdown
    // coroutine is run to its end before the reset, since it must not outlive the object it works
    // on.
    void stopController()
    {
        if (!m_controller)
            return;
        QCoro::Task<> stopping = m_controller->shutdown();
        QCoro::waitFor(stopping);
        m_controller.reset();
    }

    // Runs the coroutine to its end in a nested event loop. An empty result means the device was
    // added; otherwise it holds the message for the user.
    std::optional<QString> add(const QString &text)
    {
        QCoro::Task<std::optional<QString>> adding = m_controller->addDeviceByAddress(text);
        return QCoro::waitFor(adding);
    }

    // Gives the first device of that name as a copy, which stays valid when the controller's list
    // changes later.
    std::optional<RemoteDevice> listed(const QString &name) const
    {
        for (const RemoteDevice &device : m_controller->devices()) {
            if (device.name == name)
                return device;
        }
        return std::nullopt;
    }

    // Declared first, so the variable is set before any other member is made; port 0 lets the
    // system choose a free one.
    const test::ScopedEnv m_anyPort{"QUORVEL_HTTP_PORT", "0"};
    test::FedServices m_services;
    // Must stay above m_queue, whose path is taken from it.
    QTemporaryDir m_dir;
    ErrorReportQueue m_queue{m_dir.filePath(u"error-reports.jsonl"_s)};
    ErrorReporter m_reporter{u"device"_s, false, m_queue, nullptr};
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<TaskbarAlert> m_alert;
    // Declared last and so destroyed first, before the settings, alert and reporter it was built
    // with.
    std::unique_ptr<AppController> m_controller;
};

TEST_F(RememberedDevicesTest, APeerNotHeardIsAddedByAddressSentToAndListedAgainAfterARestart)
{
    // A receiver that takes everything, which discovery does not hear.
    const QString farInbox = m_dir.filePath(u"far-inbox"_s);
    TransferService far(u"Far"_s, u"far-id"_s);
    far.setSaveDirectory(farInbox);
    const QString farAddress = u"127.0.0.1:"_s + QString::number(far.start());
    // Queued, so the answer is given from the event loop after the signal has returned, not from
    // inside the service's own emit.
    QObject::connect(&far, &TransferService::incomingRequest, &far,
                     [&far](const IncomingTransferSession &session) { far.respondToIncoming(session.ticket, true); },
                     Qt::QueuedConnection);
    // The control: once Near is listed, fed devices are known to reach the list, so Far's absence
    // is no matter of waiting longer.
    m_services.discovery()->feed({RemoteDevice{u"near-id"_s, u"Near"_s, u"127.0.0.1"_s, 53317, u"linux"_s, currentTimestamp()}});
    ASSERT_TRUE(test::waitUntil([this] { return listed(u"Near"_s).has_value(); }, 3000));
    EXPECT_FALSE(listed(u"Far"_s).has_value());

    EXPECT_EQ(add(farAddress), std::nullopt);
    const std::optional<RemoteDevice> found = listed(u"Far"_s);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->address, u"127.0.0.1"_s);
    EXPECT_EQ(found->port, far.port());
    EXPECT_TRUE(m_controller->isAddedByAddress(*found));
    EXPECT_FALSE(m_controller->isAddedByAddress(*listed(u"Near"_s)));
    EXPECT_TRUE(m_controller->selectedDevice().has_value()) << "the added device is chosen";
    // Added twice, by a name and by the address it stands for, it is still listed once.
    EXPECT_EQ(add(u"localhost:"_s + QString::number(far.port())), std::nullopt);
    EXPECT_EQ(std::count_if(m_controller->devices().cbegin(), m_controller->devices().cend(),
                            [](const RemoteDevice &d) { return d.name == u"Far"_s; }),
              1);

    const QString outbox = m_dir.filePath(u"outbox"_s);
    // The odd 7 bytes over 3 MiB keep the size off any round block, so the last piece is a short
    // one; the second file checks that a subfolder is kept.
    test::writeRandom(outbox + u"/pack/a.bin"_s, 3 * 1024 * 1024 + 7);
    test::writeRandom(outbox + u"/pack/sub/b.bin"_s, 4096);
    QCoro::Task<> picking = m_controller->addFiles({outbox + u"/pack"_s});
    QCoro::waitFor(picking);
    ASSERT_TRUE(m_controller->sendSelectionTo(*found).has_value());
    // The maps are equal only when the paths below both roots and the contents all match, so a
    // file still arriving keeps the wait going.
    const QMap<QString, QByteArray> sent = test::digestsBelow(outbox);
    ASSERT_TRUE(test::waitUntil([&] { return test::digestsBelow(farInbox) == sent; }, 30000))
        << test::digestsBelow(farInbox).keys().join(u' ').toStdString();

    // The receiver keeps running on its port through the restart, so the remembered addresses
    // still lead to it.
    stopController();
    startController();
    // Both spellings asked again and answered: until one has, nothing says it is the same device.
    ASSERT_TRUE(test::waitUntil([this] {
        const QList<addressprobe::ProbeResult> answers = m_controller->rememberedDevices()->lastResults();
        return answers.size() == 2 && std::all_of(answers.cbegin(), answers.cend(), [](const auto &r) { return r.device.has_value(); });
    }, 10000));
    ASSERT_TRUE(listed(u"Far"_s).has_value());
    const RemoteDevice again = *listed(u"Far"_s);
    EXPECT_TRUE(m_controller->isAddedByAddress(again));

    // Forgotten, it is gone under both spellings and stays gone after the next restart.
    m_controller->forgetDevice(again);
    EXPECT_FALSE(listed(u"Far"_s).has_value());
    stopController();
    startController();
    // These settings were read afresh from the file, so an empty list shows that the forgetting
    // was saved.
    EXPECT_TRUE(m_settings->rememberedAddresses().isEmpty());
}

// What fails on this host's own loopback; a dropped connection and an address nobody holds
// need a network, and doctor's tests have one.
TEST_F(RememberedDevicesTest, EachFailedStepHasItsOwnMessage)
{
    // The system picks a free port, and the server closes when the lambda returns, so a connection
    // to that port is refused.
    const quint16 closed = [] {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        return server.serverPort();
    }();
    // A listener that speaks valid HTTP but answers with a web page: the connection succeeds and
    // only the reply gives it away.
    const test::ReplyServer web("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html>router login</html>", true);
    const QString closedAddress = u"127.0.0.1:"_s + QString::number(closed);
    const QString webAddress = u"127.0.0.1:"_s + QString::number(web.serverPort());
    struct Case
    {
        QString address;
        QString message;
    };
    // Messages are compared whole, with the address and port filled in. The last case has a word
    // where the port belongs, so the answer is the hint on how to write an address.
    const Case cases[] = {
        {closedAddress, closedAddress + u" отказал в соединении: на порту "_s + QString::number(closed)
                            + u" никто не слушает. Запущена ли там программа?"_s},
        {webAddress, u"По адресу "_s + webAddress + u" отвечает не Quorvel Send."_s},
        {u"127.0.0.1:http"_s, u"Введите IPv4-адрес или имя устройства, можно с портом: 192.168.1.20:53317"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(add(c.address), c.message);
    }
    EXPECT_TRUE(m_settings->rememberedAddresses().isEmpty()) << "nothing that failed is kept";
    EXPECT_TRUE(m_controller->devices().isEmpty());
}

} // namespace
