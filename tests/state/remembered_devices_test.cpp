// Peers reached by address across a router, where no beacon gets through: the controller with
// its real services on host 1 of a private network, receivers on a second network behind it.

#include "cli/cli_lab.h"

#include "core/reporting/error_report_queue.h"
#include "core/reporting/error_reporter.h"
#include "state/app_controller.h"
#include "state/app_settings.h"
#include "state/taskbar_alert.h"
#include "support/counting_window.h"
#include "support/file_digests.h"
#include "support/qt_printers.h"
#include "support/wait.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// Runs an AppController in the test process against quorvel-send receivers running on lab hosts.
// SetUp needs the lab joined and its router started before the controller; a test then starts
// receivers, adds them by address and reads the device list. The settings file, inbox, homes and
// report queue lie in one temporary folder, which outlives a controller restart within a test.
class RememberedDevicesTest : public test::LabTest
{
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before the lab is used.
        LabTest::SetUp();
        if (HasFatalFailure())
            return;
        lab().joinSelf(1);
        lab().startRouter();
        startController();
    }

    void TearDown() override { stopController(); }

    // Reads the settings anew from the same settings.ini, so a call after stopController() stands
    // for a program restart: what was not written to the file is lost. The ASSERT at the end
    // leaves just this function; from SetUp its failure also keeps the test body from running.
    void startController()
    {
        m_settings = std::make_unique<AppSettings>(m_dir.filePath(u"settings.ini"_s));
        m_settings->load();
        m_alert = std::make_unique<TaskbarAlert>(std::make_unique<test::CountingWindow>());
        ControllerOptions options;
        options.saveDirectoryOverride = m_dir.filePath(u"inbox"_s);
        // About 20 of these intervals fit into the 10000 ms a test waits for the far device after
        // a restart.
        options.rememberedInterval = std::chrono::milliseconds(500);
        m_controller = std::make_unique<AppController>(m_reporter, *m_settings, *m_alert, options);
        m_controller->init();
        ASSERT_TRUE(m_controller->isReady()) << m_controller->startupError().value_or(QString()).toStdString();
    }

    // Runs the shutdown coroutine to its end before the controller is destroyed. With no
    // controller it does nothing, which TearDown relies on when SetUp gave up early.
    void stopController()
    {
        if (!m_controller)
            return;
        QCoro::Task<> stopping = m_controller->shutdown();
        QCoro::waitFor(stopping);
        m_controller.reset();
    }

    // quorvel-send receiving everything into its own inbox, as a user runs it.
    lab::LabHost &receiver(int number, bool far)
    {
        // The host number keeps the receivers' settings and inboxes apart. inboxOf() builds the
        // same path, so the two must change together.
        const QString home = m_dir.filePath(u"home"_s + QString::number(number));
        QDir().mkpath(home);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HOME"_s, home);
        environment.insert(u"QUORVEL_SETTINGS_FILE"_s, home + u"/settings.ini"_s);
        environment.insert(u"QUORVEL_DEVICE_NAME"_s, far ? u"Far"_s : u"Near"_s);
        // Values inherited from the shell that runs the tests would otherwise reach the receiver.
        for (const QString &variable : {u"QUORVEL_DEVICE_ID"_s, u"QUORVEL_HTTP_PORT"_s, u"QUORVEL_FORCE_UNICAST"_s})
            environment.remove(variable);
        const QStringList arguments{u"receive"_s, u"--json"_s, u"--yes"_s, u"--dir"_s, home + u"/inbox"_s};
        lab::LabHost &host = far ? lab().startFarHost(number, QStringLiteral(QUORVEL_SEND_PATH), arguments, environment)
                                 : lab().startHost(number, QStringLiteral(QUORVEL_SEND_PATH), arguments, environment);
        // Waits up to 10 seconds for the ready event among the receiver's JSON events, so that a
        // test does not send or connect too early. It is EXPECT because gtest's ASSERT macros
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(test::waitUntil(
            [&host] { return host.find([](const auto &e) { return e["event"] == "ready"; }).has_value(); }, 10000));
        return host;
    }

    QString inboxOf(int number) const { return m_dir.filePath(u"home"_s + QString::number(number) + u"/inbox"_s); }

    // Gives nothing on success or the message for the user on failure. waitFor runs an event loop
    // meanwhile, so the controller's own work in this thread goes on.
    std::optional<QString> add(const QString &text)
    {
        QCoro::Task<std::optional<QString>> adding = m_controller->addDeviceByAddress(text);
        return QCoro::waitFor(adding);
    }

    // Returns a copy of the first device with that name, which stays usable when the list changes.
    // Because it stops at the first match, it cannot show duplicates.
    std::optional<RemoteDevice> listed(const QString &name) const
    {
        for (const RemoteDevice &device : m_controller->devices()) {
            if (device.name == name)
                return device;
        }
        return std::nullopt;
    }

    // Declared first, so that the paths below can be built from it and the folder is removed last.
    // The controller, at the end, is destroyed before the settings, alert and reporter it was
    // given.
    QTemporaryDir m_dir;
    ErrorReportQueue m_queue{m_dir.filePath(u"error-reports.jsonl"_s)};
    ErrorReporter m_reporter{u"device"_s, false, m_queue, nullptr};
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<TaskbarAlert> m_alert;
    std::unique_ptr<AppController> m_controller;
};

TEST_F(RememberedDevicesTest, APeerBehindARouterIsAddedByAddressSentToAndListedAgainAfterARestart)
{
    receiver(2, false);
    receiver(5, true);
    // Discovery works here: the near peer is heard, the far one behind the router is not.
    ASSERT_TRUE(test::waitUntil([this] { return listed(u"Near"_s).has_value(); }, 10000));
    EXPECT_FALSE(listed(u"Far"_s).has_value()) << listed(u"Far"_s).value_or(RemoteDevice{}).toString().toStdString();

    EXPECT_EQ(add(lab::NetLab::farAddressOf(5)), std::nullopt);
    const std::optional<RemoteDevice> far = listed(u"Far"_s);
    ASSERT_TRUE(far.has_value());
    EXPECT_EQ(far->address, lab::NetLab::farAddressOf(5));
    EXPECT_TRUE(m_controller->isAddedByAddress(*far));
    EXPECT_FALSE(m_controller->isAddedByAddress(*listed(u"Near"_s)));
    EXPECT_TRUE(m_controller->selectedDevice().has_value()) << "the added device is chosen";
    // Added twice, by two spellings of one place, it is still listed once.
    EXPECT_EQ(add(lab::NetLab::farAddressOf(5) + u":53317"_s), std::nullopt);
    EXPECT_EQ(std::count_if(m_controller->devices().cbegin(), m_controller->devices().cend(),
                            [](const RemoteDevice &d) { return d.name == u"Far"_s; }),
              1);

    const QString outbox = m_dir.filePath(u"outbox"_s);
    // 3145735 bytes, not a whole number of KiB, so the last piece of the file is an uneven one.
    // The second file lies one folder deeper to check that the tree is kept.
    test::writeRandom(outbox + u"/pack/a.bin"_s, 3 * 1024 * 1024 + 7);
    test::writeRandom(outbox + u"/pack/sub/b.bin"_s, 4096);
    QCoro::Task<> picking = m_controller->addFiles({outbox + u"/pack"_s});
    QCoro::waitFor(picking);
    ASSERT_TRUE(m_controller->sendSelectionTo(*far).has_value());
    // The keys are relative paths, here pack/a.bin and pack/sub/b.bin. The maps become equal when
    // the inbox holds these two files with the same content and no others; a half-written file has
    // another digest and keeps the wait going.
    const QMap<QString, QByteArray> sent = test::digestsBelow(outbox);
    ASSERT_TRUE(test::waitUntil([&] { return test::digestsBelow(inboxOf(5)) == sent; }, 30000))
        << test::digestsBelow(inboxOf(5)).keys().join(u' ').toStdString();

    // Discovery does not hear the far peer, so its return to the list must come from the address
    // kept in settings.ini. That takes the new controller a moment, hence the wait.
    stopController();
    startController();
    ASSERT_TRUE(test::waitUntil([this] { return listed(u"Far"_s).has_value(); }, 10000));
    const RemoteDevice again = *listed(u"Far"_s);
    EXPECT_TRUE(m_controller->isAddedByAddress(again));

    // Forgotten, it is gone and stays gone after the next restart.
    m_controller->forgetDevice(again);
    EXPECT_FALSE(listed(u"Far"_s).has_value());
    stopController();
    startController();
    // These settings were just loaded from the file, so an empty list shows that forgetting
    // reached the disk, without waiting for a device not to appear.
    EXPECT_TRUE(m_settings->rememberedAddresses().isEmpty());
}

TEST_F(RememberedDevicesTest, EachFailedStepHasItsOwnMessage)
{
    lab::LabHost &far = receiver(5, true);
    // Host 6 answers HTTP, but not as this program does.
    lab::LabHost &web = lab().startFarHost(6, u"/usr/bin/python3"_s, {u"-m"_s, u"http.server"_s, u"53317"_s}, {});
    // The Python server sends no ready event, so its listening socket is looked for from inside
    // the host. A failed grep surfaces as LabError and means try again.
    ASSERT_TRUE(test::waitUntil([&web] {
        try {
            web.runInside({u"sh"_s, u"-c"_s, u"ss -ltn | grep -q :53317"_s});
            return true;
        } catch (const lab::LabError &) {
            return false;
        }
    }));
    // Dropped packets get no reply, so connecting to port 53317 runs into a timeout. Port 53399 is
    // not covered by the rule and still refuses at once, which keeps the first two cases apart.
    far.runInside({u"nft"_s, u"add table inet quiet; add chain inet quiet input { type filter hook input priority 0; }; "
                             u"add rule inet quiet input tcp dport 53317 drop"_s});

    const QString farHost = lab::NetLab::farAddressOf(5);
    struct Case
    {
        QString address;
        QString message;
    };
    // In order: a port without a listener, a silent one, a foreign HTTP server, an address without
    // a host, and text whose port is not a number. The cases share one controller, so the check
    // after the loop covers them together.
    const Case cases[] = {
        {farHost + u":53399"_s,
         farHost + u":53399 отказал в соединении: на порту 53399 никто не слушает. Запущена ли там программа?"_s},
        {farHost, farHost + u" не ответил вовремя. Возможно, соединение блокирует брандмауэр."_s},
        {lab::NetLab::farAddressOf(6), u"По адресу "_s + lab::NetLab::farAddressOf(6) + u" отвечает не Quorvel Send."_s},
        // Nobody holds .77 on this network: the neighbour is never resolved.
        {lab::NetLab::addressOf(77),
         u"Адрес "_s + lab::NetLab::addressOf(77) + u" недоступен: нет маршрута или устройство выключено."_s},
        {u"10.232.0.5:http"_s, u"Введите IPv4-адрес или имя устройства, можно с портом: 192.168.1.20:53317"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        EXPECT_EQ(add(c.address), c.message);
    }
    EXPECT_TRUE(m_settings->rememberedAddresses().isEmpty()) << "nothing that failed is kept";
}

} // namespace
