// Notifications outside the window, through a notification service of the test's own on a
// private D-Bus session bus (never the desktop's), and the tray's message where none answers.

#include "core/reporting/error_report_queue.h"
#include "core/reporting/error_reporter.h"
#include "core/transfer/transfer_service.h"
#include "platform/dbus_notifier.h"
#include "state/app_controller.h"
#include "state/app_settings.h"
#include "state/taskbar_alert.h"
#include "testing/fed_discovery.h"
#include "support/controller_parts.h"
#include "support/scoped_env.h"
#include "support/wait.h"
#include "ui/desktop_alerts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace quorvel;

namespace {

// Plays out one whole exchange: a TransferService sends a file over loopback to an AppController,
// and DesktopAlerts turns what happens into a message, caught by a fake service on a private bus
// or, once that service is gone, by a recording tray callback. The fake and the program hold
// separate connections to the same bus, and the fake has its name before DesktopAlerts is built.
// Clicks go back as a D-Bus signal or through the stored callback, and the fixture counts what
// they cause. The steps share notification ids and counters, so their order matters.
const QString serviceName = u"org.freedesktop.Notifications"_s;
const QString servicePath = u"/org/freedesktop/Notifications"_s;

// What a desktop's notification service does, as far as the program can tell: it takes
// Notify calls and reports clicks with ActionInvoked.
class FakeNotifications : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Shown
    {
        QString summary;
        QString body;
        QStringList actions;
    };
    // In order of arrival and never cleared, so the notification with id n is entry n - 1.
    QList<Shown> shown;

public slots:
    // The list has no "body-markup", which is why the test expects a name such as "Отчёт <1>.pdf"
    // unescaped.
    QStringList GetCapabilities() { return {u"body"_s, u"actions"_s}; }
    // Qt D-Bus matches an incoming call to a slot by its parameter types, so the unnamed
    // parameters have to stay for the call to arrive here. The id to replace is ignored: a
    // replacing call would be recorded as one more entry.
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        shown.append({summary, body, actions});
        // The size after the append serves as the id: 1 for the first call, 2 for the second. It
        // is never 0, and the test passes these same numbers to click.
        return static_cast<uint>(shown.size());
    }
};

// A bus of the test's own: dbus-daemon prints its address and goes when the test ends. Its
// configuration names no folder of services, so that nothing installed on the machine is
// started on it.
class PrivateBus
{
public:
    // A failure on the way leaves the address empty, and the test checks for that before it
    // connects.
    PrivateBus()
    {
        QFile config(m_folder.filePath(u"bus.conf"_s));
        if (!config.open(QIODevice::WriteOnly))
            return;
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:dir=" + m_folder.path().toUtf8() + "</listen>"
                     "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                     "<allow own=\"*\"/></policy></busconfig>\n");
        // Closing writes out what is still buffered, so the daemon finds a complete file.
        config.close();
        // Without forking, the daemon stays the very process that QProcess started, so the
        // destructor's kill reaches it. The address goes to descriptor 1, standard output, where
        // it is read below.
        m_daemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config.fileName(), u"--nofork"_s, u"--nopidfile"_s,
                                          u"--print-address=1"_s});
        if (test::waitUntil([this] { return m_daemon.canReadLine(); }, 10000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        // Qt keeps a named connection open until it is disconnected by name, so they are closed
        // here while the daemon still runs.
        for (const QString &name : std::as_const(m_names))
            QDBusConnection::disconnectFromBus(name);
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
    const QString &address() const { return m_address; }
    // Each caller needs a name of its own, since Qt would return the existing connection for a
    // name already in use.
    QDBusConnection connect(const QString &name)
    {
        m_names.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    // Declared before the process, so it is destroyed after it: the configuration and the socket
    // lie in this folder.
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QStringList m_names;
};

class DesktopAlertsTest : public testing::Test, protected test::ControllerParts
{
protected:
    void SetUp() override
    {
        m_settings.load();
        m_settings.setSaveDirectory(m_dir.filePath(u"inbox"_s));
        ControllerOptions options;
        options.services = m_services.services();
        options.answerDelay = std::chrono::milliseconds(0);
        m_controller = std::make_unique<AppController>(m_reporter, m_settings, m_alert, options);
        m_controller->init();
        ASSERT_TRUE(m_controller->isReady());
    }
    void TearDown() override { QCoro::waitFor(m_controller->shutdown()); }

    QString file(const QString &name)
    {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("0123456789");
        return path;
    }
    void ask(TransferService &sender, const QString &name)
    {
        // The address is built by hand from the controller's own port, so discovery plays no part.
        // The size of 10 below matches the ten bytes that file writes.
        const RemoteDevice me{u"me"_s, u"Я"_s, u"127.0.0.1"_s, m_controller->httpPort(), u"linux"_s, {}};
        sender.sendFiles({OutgoingFile{file(name), 10, {}, {}}}, me);
    }
    DesktopAlerts::Seams seams()
    {
        // Titles add up over the test, while only the latest tray message's click callback is
        // kept.
        return {[] { return false; }, [this] { ++m_broughtUp; }, [this](const QString &folder) { m_opened.append(folder); },
                [this](const QString &title, const QString &, std::function<void()> onClick) {
                    m_trayTitles.append(title);
                    m_trayClick = std::move(onClick);
                    return true;
                }};
    }

    std::unique_ptr<AppController> m_controller;
    int m_broughtUp = 0;
    QStringList m_opened;
    QStringList m_trayTitles;
    std::function<void()> m_trayClick;
};

TEST_F(DesktopAlertsTest, ARequestAndTheFilesThatArrivedReachTheDesktopsServiceAndAClickAnswers)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    QDBusConnection serviceBus = bus.connect(u"fake-service"_s);
    FakeNotifications service;
    // The object is exported before the name is taken, so whoever finds the name also finds
    // something that answers.
    ASSERT_TRUE(serviceBus.registerObject(servicePath, &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceBus.registerService(serviceName));
    const auto click = [&](uint id) {
        // The service's name is also the name of its interface, hence its use as the second
        // argument. The signal carries the id and the action's key.
        QDBusMessage signal = QDBusMessage::createSignal(servicePath, serviceName, u"ActionInvoked"_s);
        signal << id << u"default"_s;
        serviceBus.send(signal);
    };

    DesktopAlerts alerts(*m_controller, std::make_unique<DbusNotifier>(bus.connect(u"program"_s)), seams());
    TransferService sender(u"Аня"_s, u"anna"_s);
    ask(sender, u"Отчёт <1>.pdf"_s);
    ASSERT_TRUE(test::waitUntil([&] { return service.shown.size() == 1; }, 10000));
    EXPECT_EQ(service.shown[0].summary, u"Аня"_s);
    EXPECT_EQ(service.shown[0].body, u"хочет поделиться с вами файлом\nОтчёт <1>.pdf"_s)
        << "a service that reads no markup gets the names as they are";
    EXPECT_TRUE(service.shown[0].actions.contains(u"default"_s));
    click(1);
    ASSERT_TRUE(test::waitUntil([&] { return m_broughtUp == 1; }, 5000)) << "a click brings the window with its dialog";

    ASSERT_TRUE(m_controller->respondToIncoming(*m_controller->pendingIncoming(), true));
    ASSERT_TRUE(test::waitUntil([&] { return service.shown.size() == 2; }, 10000));
    EXPECT_EQ(service.shown[1].body, u"Файл получен: Отчёт <1>.pdf"_s);
    EXPECT_TRUE(service.shown[1].actions.contains(u"Открыть"_s));
    click(2);
    ASSERT_TRUE(test::waitUntil([&] { return !m_opened.isEmpty(); }, 5000));
    // Compared as QDir, so that two spellings of the same folder count as equal.
    EXPECT_EQ(QDir(m_opened.first()), QDir(m_dir.filePath(u"inbox"_s)));
    EXPECT_TRUE(m_trayTitles.isEmpty());

    // The service goes away: the tray's message says it instead, and its click answers too.
    ASSERT_TRUE(serviceBus.unregisterService(serviceName));
    ask(sender, u"two.txt"_s);
    ASSERT_TRUE(test::waitUntil([&] { return !m_trayTitles.isEmpty(); }, 15000));
    EXPECT_EQ(m_trayTitles.first(), u"Аня"_s);
    m_trayClick();
    // One from the click on the service's notification, one from the tray's.
    EXPECT_EQ(m_broughtUp, 2);
}

} // namespace

#include "desktop_alerts_test.moc"
