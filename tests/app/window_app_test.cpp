// The real program with its window, on a private network and an X server of its own (Xvfb).

#include "discovery/lab_fixture.h"

#include "support/wait.h"

#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;
using quorvel::lab::LabHost;

namespace {

const QString program = QStringLiteral(QUORVEL_SEND_PATH);
// The same program with the levers the exit and crash-hook tests pull.
const QString instrumented = QStringLiteral(QUORVEL_INSTRUMENTED_PATH);
const QString peerProgram = QStringLiteral(DISCOVERY_PEER_PATH);

class WindowApp : public quorvel::test::LabTest
{
protected:
    // The program on a host (1 unless said) with an X server that dies with it.
    LabHost &startWindow(const QProcessEnvironment &extra = {}, int host = 1, const QString &which = program,
                         const QStringList &arguments = {})
    {
        // Numbers run from 100 to 20099, so X servers of tests running at the same time are
        // unlikely to meet on one socket under /tmp/.X11-unix.
        m_display = 100 + static_cast<int>(QRandomGenerator::global()->bounded(20000));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both home variables point into the test's own folder, because logText() and the report
        // searches look for the program's files below it.
        environment.insert(u"HOME"_s, m_home.path());
        environment.insert(u"LOCALAPPDATA"_s, m_home.path());
        environment.insert(u"QUORVEL_SETTINGS_FILE"_s, m_home.filePath(u"settings.ini"_s));
        environment.insert(u"QUORVEL_DEVICE_NAME"_s, u"Окно"_s);
        environment.insert(u"DISPLAY"_s, display());
        // An inherited platform choice such as offscreen would keep Qt away from the X server
        // started here, and xwininfo would find no window.
        environment.remove(u"QT_QPA_PLATFORM"_s);
        // Applied last, so a test can replace what was set above; the fatal-message test moves
        // HOME this way.
        for (const QString &key : extra.keys())
            environment.insert(key, extra.value(key));
        // The shell starts Xvfb in the background and looks for its socket up to 100 times, 0.05 s
        // apart, about 5 s in all. The final exec replaces the shell with the program, which keeps
        // the process id: signals and the exit code are then the program's own, and Xvfb, still a
        // child of that process, gets KILL when it ends. With sh -c the argument after the script
        // becomes $0, so that is where the program's path goes, and "$@" holds its arguments.
        const QString script = u"setpriv --pdeathsig KILL Xvfb %1 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &"
                               " for i in $(seq 100); do [ -e /tmp/.X11-unix/X%2 ] && break; sleep 0.05; done;"
                               " exec \"$0\" \"$@\""_s.arg(display()).arg(m_display);
        return lab().startHost(host, u"/bin/sh"_s, QStringList{u"-c"_s, script, which} + arguments, environment);
    }

    // The listening side on host 2. It is told to start by a line on its input, and its events are
    // what the tests read to see the network from outside.
    LabHost &startPeer()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QUORVEL_DEVICE_ID"_s, u"peer"_s);
        environment.insert(u"QUORVEL_DEVICE_NAME"_s, u"Peer"_s);
        LabHost &peer = lab().startHost(2, peerProgram, {}, environment);
        peer.send("start");
        return peer;
    }

    QString display() const { return u":"_s + QString::number(m_display); }

    // Reads the log afresh on each call, so it can be polled while the program writes. Before the
    // log exists, or if it can't be opened, the text is empty. It takes the first file the search
    // meets, which is the log only as long as there is one below the home folder.
    QString logText() const
    {
        QDirIterator it(m_home.path(), {u"quorvel-*.log"_s}, QDir::Files, QDirIterator::Subdirectories);
        if (!it.hasNext())
            return {};
        QFile file(it.next());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Searches the whole log so far, so a line written long ago counts too. To show that a line is
    // absent, wait first for a later one that must come.
    bool logged(const QString &text) const { return logText().contains(text); }

    // A process still running at the limit is recorded as a failure without ending the test, and
    // the caller's comparison of the exit code runs all the same.
    int exitCodeWithin(LabHost &host, int ms)
    {
        quorvel::test::waitUntil([&host] { return host.process().state() == QProcess::NotRunning; }, ms);
        EXPECT_EQ(host.process().state(), QProcess::NotRunning) << "still running after " << ms << " ms";
        return host.process().exitCode();
    }

    QTemporaryDir m_home;
    // Set by startWindow(); display() names the X server of the latest call.
    int m_display = 0;
};

// Looks through all events kept so far, so it tells that the name was listed at some time, not
// that it still is.
bool listsPeer(const LabHost &peer, const std::string &name)
{
    return peer.find([&name](const Json &e) {
        if (e["event"] != "devices")
            return false;
        for (const Json &device : e["devices"]) {
            if (device["name"] == name)
                return true;
        }
        return false;
    }).has_value();
}

TEST_F(WindowApp, StartsWithTheLogShowsItsWindowStartsTheNetworkAndSaysGoodbyeOnExit)
{
    // Started before the window, so that its events cover both the program's arrival and its
    // leaving.
    LabHost &peer = startPeer();
    LabHost &app = startWindow();
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return logged(u"Приложение готово"_s); }, 10000)) << logText().toStdString();
    const QString log = logText();
    EXPECT_TRUE(log.section(u'\n', 0, 0).trimmed().endsWith(u"=== Quorvel Send запускается ==="_s)) << log.toStdString();
    // Positions in the log stand for order in time: the window comes first, the network after it.
    EXPECT_LT(log.indexOf(u"Окно и трей готовы"_s), log.indexOf(u"Поднимаем сеть после появления окна"_s));

    QProcess windows;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, display());
    windows.setProcessEnvironment(environment);
    // xwininfo joins the network namespace of the program, where its X server was started, and
    // prints the tree of windows with title, class and size.
    windows.start(u"nsenter"_s, {u"--net=/proc/"_s + QString::number(app.pid()) + u"/ns/net"_s, u"--"_s, u"xwininfo"_s,
                                u"-root"_s, u"-tree"_s});
    ASSERT_TRUE(windows.waitForFinished(5000));
    const QString tree = QString::fromUtf8(windows.readAllStandardOutput());
    EXPECT_TRUE(tree.contains(u"\"Quorvel Send\": (\"quorvel-send\""_s) && tree.contains(u"980x860"_s)) << tree.toStdString();

    // The peer must have listed the program before the signal, otherwise an empty list afterwards
    // would prove nothing.
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return listsPeer(peer, "Окно"); }, 5000));
    // Counted before the signal and handed to find() below, so an empty device list from before
    // the exit isn't taken for the goodbye.
    const qsizetype before = peer.events().size();
    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    EXPECT_EQ(exitCodeWithin(app, 8000), 0);
    EXPECT_TRUE(peer.find([](const Json &e) { return e["event"] == "devices" && e["devices"].empty(); }, before))
        << "the bye reached the other host";
    EXPECT_TRUE(logged(u"Процесс завершается"_s));
}

// What the entry that starts the program with the session runs. This X server has no tray to
// wait in, so the window shows as usual; the flag is neither a command nor a file to send.
TEST_F(WindowApp, TheSessionsStartInTheTrayOpensTheWindowWhereThereIsNoTray)
{
    LabHost &app = startWindow({}, 1, program, {u"--tray"_s});
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return logged(u"Приложение готово"_s); }, 10000)) << logText().toStdString();
    EXPECT_TRUE(logged(u"Поднимаем сеть после появления окна"_s));
    // The two absences mean something because the ready line has been waited for above.
    EXPECT_FALSE(logged(u"окно ждёт в трее"_s));
    EXPECT_FALSE(logged(u"В очереди на отправку"_s));
    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    EXPECT_EQ(exitCodeWithin(app, 8000), 0);
}

TEST_F(WindowApp, FilesGivenOnTheCommandLineAreQueuedAndASecondStartHandsItsOwnToTheRunningWindow)
{
    // No runtime folder, as after su, and the stand-in for it in the temporary folder made by
    // another user first.
    const QString temporary = m_home.filePath(u"tmp"_s);
    // Qt falls back to a folder of this name in the temporary one when XDG_RUNTIME_DIR is unset,
    // and refuses it if another user owns it.
    const QString taken = temporary + u"/runtime-"_s + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name);
    ASSERT_TRUE(QDir().mkpath(taken));
    // Giving a folder to another owner needs privileges; without them the test ends here.
    ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), 65534, 65534), 0);
    const QString files = m_home.filePath(u"files"_s);
    ASSERT_TRUE(QDir().mkpath(files + u"/папка"_s));
    // The first start is given one.txt and the folder with two files, which makes 3 queued; the
    // late file is kept for the second start and brings it to 4.
    for (const QString &name : {u"one.txt"_s, u"папка/two.txt"_s, u"папка/three.txt"_s, u"late file.txt"_s}) {
        QFile file(files + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    QProcessEnvironment extra;
    extra.insert(u"TMPDIR"_s, temporary);
    extra.insert(u"XDG_RUNTIME_DIR"_s, u""_s);
    // A second shell runs inside the one of startWindow(). Here $0 is the folder and $1 the
    // program, so the relative names are looked up in that folder, and exec again keeps the
    // process id.
    LabHost &app = startWindow(extra, 1, u"/bin/sh"_s,
                               {u"-c"_s, u"unset XDG_RUNTIME_DIR; cd \"$0\" && exec \"$1\" one.txt папка"_s, files, program});
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return logged(u"В очереди на отправку файлов: 3"_s); }, 10000))
        << logText().toStdString();

    // The desktop entry's StartupWMClass is the class the window manager sees.
    QFile entry(QStringLiteral(QUORVEL_DESKTOP_FILE));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // Takes what stands between the key and the end of its line; without the key the result is
    // empty and the next check stops the test.
    const QString wmClass = QString::fromUtf8(entry.readAll()).section(u"StartupWMClass="_s, 1).section(u'\n', 0, 0);
    ASSERT_FALSE(wmClass.isEmpty());
    QProcess windows;
    QProcessEnvironment display = QProcessEnvironment::systemEnvironment();
    display.insert(u"DISPLAY"_s, this->display());
    windows.setProcessEnvironment(display);
    windows.start(u"nsenter"_s, {u"--net=/proc/"_s + QString::number(app.pid()) + u"/ns/net"_s, u"--"_s, u"xwininfo"_s,
                                u"-root"_s, u"-tree"_s});
    ASSERT_TRUE(windows.waitForFinished(5000));
    // The bracket and quote tie the match to the first name of the class pair that xwininfo prints
    // after a title, so the same word in a title doesn't count.
    EXPECT_TRUE(QString::fromUtf8(windows.readAllStandardOutput()).contains(u"(\""_s + wmClass + u'"'));

    // The second start, on the same host and display, from another folder.
    QProcess second;
    // Taken from the first start, so both share the home and temporary folders through which they
    // can find each other.
    QProcessEnvironment environment = app.process().processEnvironment();
    environment.insert(u"DISPLAY"_s, this->display());
    second.setProcessEnvironment(environment);
    // The relative path below holds from this folder only. Looked up from the window's folder it
    // would mean files/files/late file.txt, which doesn't exist, so the hand-over has to carry a
    // path that works there.
    second.setWorkingDirectory(m_home.path());
    second.start(u"nsenter"_s, {u"--net=/proc/"_s + QString::number(app.pid()) + u"/ns/net"_s, u"--"_s, program,
                               u"files/late file.txt"_s});
    // The second start must end by itself after the hand-over instead of staying open as another
    // window.
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(quorvel::test::waitUntil([&] { return logged(u"В очереди на отправку файлов: 4"_s); }, 5000))
        << logText().toStdString();
    EXPECT_TRUE(logged(u"Следующий запуск передал окну путей: 1"_s));

    QDirIterator logs(m_home.path(), {u"quorvel-*.log"_s}, QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    for (; logs.hasNext(); logs.next())
        ++count;
    EXPECT_EQ(count, 1) << "the start that handed its file over began no log of its own";
    // Hidden and System widen the listing to dot files and sockets, which a plain listing would
    // leave out.
    EXPECT_EQ(QDir(files).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({u"late file.txt"_s, u"one.txt"_s, u"папка"_s}))
        << "the window left something in the folder it was started in";
    // The home folder rightly holds settings and logs, so only names of this pattern are looked
    // for.
    EXPECT_EQ(QDir(m_home.path()).entryList({u"quorvel-send-window*"_s}, QDir::AllEntries | QDir::System), QStringList())
        << "the second start left something in the folder it was started in";

    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    EXPECT_EQ(exitCodeWithin(app, 8000), 0);
}

TEST_F(WindowApp, AShutdownThatHangsStillEndsTheProcessInTime)
{
    QProcessEnvironment extra;
    extra.insert(u"QUORVEL_TEST_HANG_SHUTDOWN"_s, u"1"_s);
    LabHost &app = startWindow(extra, 1, instrumented);
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return logged(u"Приложение готово"_s); }, 10000));
    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    // Half a second more than the other tests allow, since the program has to give up on the
    // hanging shutdown first. The exit code is 0 even so.
    EXPECT_EQ(exitCodeWithin(app, 8500), 0);
    EXPECT_TRUE(logged(u"Освобождение ресурсов прервано"_s));
}

TEST_F(WindowApp, AnErrorThrownByAHandlerIsLoggedAndReportedOnceAndTheWindowGoesOn)
{
    QProcessEnvironment extra;
    extra.insert(u"QUORVEL_TEST_THROW_AFTER_MS"_s, u"1000"_s);
    LabHost &app = startWindow(extra, 1, instrumented);
    ASSERT_TRUE(quorvel::test::waitUntil([&] { return logged(u"test error thrown by a timer"_s); }, 10000));
    // Leaves time for a second report, or for an unwanted exit, to show before the checks.
    quorvel::test::spin(300);
    EXPECT_EQ(app.process().state(), QProcess::Running);
    EXPECT_EQ(logText().count(u" crash "_s), 1) << logText().toStdString();

    QDirIterator it(m_home.path(), {u"error-reports.jsonl"_s}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(it.hasNext());
    QFile queue(it.next());
    ASSERT_TRUE(queue.open(QIODevice::ReadOnly));
    // Trimming drops the newline after the last report; otherwise one report would split into two
    // entries, the second empty.
    const QList<QByteArray> reports = queue.readAll().trimmed().split('\n');
    ASSERT_EQ(reports.size(), 1);
    // The program goes on after this one, hence "error"; the reports of the next test, where the
    // process ends, are "critical".
    EXPECT_EQ(Json::parse(reports.first().toStdString())["event"]["severity"], "error");

    ::kill(static_cast<pid_t>(app.pid()), SIGTERM);
    EXPECT_EQ(exitCodeWithin(app, 8000), 0);
}

TEST_F(WindowApp, AFatalMessageAndAnUncaughtErrorLeaveACriticalReportForTheNextStart)
{
    struct Case
    {
        const char *variable;
        std::string message;
        int host; // a host each: the link of an ended one lingers a while
    };
    const Case cases[] = {
        {"QUORVEL_TEST_FATAL_AFTER_MS", "test fatal message", 1},
        {"QUORVEL_TEST_TERMINATE_AFTER_MS", "test error nobody catches", 2},
    };
    for (const auto &[variable, message, host] : cases) {
        SCOPED_TRACE(variable);
        // Both cases use the same folder, which is removed at the end of each round, so the second
        // finds no report of the first and the count of 1 holds for both.
        const QString queuePath = m_home.filePath(u"queue-of-this-case"_s);
        QProcessEnvironment extra;
        extra.insert(QString::fromLatin1(variable), u"1500"_s);
        extra.insert(u"LOCALAPPDATA"_s, queuePath);
        extra.insert(u"HOME"_s, queuePath);
        LabHost &app = startWindow(extra, host, instrumented);
        // The limit covers the start of the X server and the 1.5 s before the failure is set off.
        // How the process ends is left unchecked; only the report matters here.
        quorvel::test::waitUntil([&app] { return app.process().state() == QProcess::NotRunning; }, 15000);
        ASSERT_EQ(app.process().state(), QProcess::NotRunning);

        QDirIterator it(queuePath, {u"error-reports.jsonl"_s}, QDir::Files, QDirIterator::Subdirectories);
        ASSERT_TRUE(it.hasNext()) << "no report was queued";
        QFile queue(it.next());
        ASSERT_TRUE(queue.open(QIODevice::ReadOnly));
        const QList<QByteArray> reports = queue.readAll().trimmed().split('\n');
        ASSERT_EQ(reports.size(), 1);
        const Json event = Json::parse(reports.first().toStdString())["event"];
        EXPECT_EQ(event["severity"], "critical");
        EXPECT_EQ(event["error_message"], message);
        QDir(queuePath).removeRecursively();
    }
}

} // namespace
