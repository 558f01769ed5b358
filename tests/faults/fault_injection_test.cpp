// Faults in the middle of a file, made to real processes on a private network: a side killed,
// the link cut, the disk full, the receiver started again. Whatever happens, the survivor says
// so in words, nothing partial stays in the save folder and what had arrived is intact.

#include "cli/cli_lab.h"
#include "support/file_digests.h"
#include "support/qt_printers.h"

#include <QDirIterator>

#include <sys/mount.h>
#include <sched.h>

using namespace Qt::StringLiterals;
using quorvel::lab::LabHost;
using quorvel::lab::NetLab;
using quorvel::test::Json;
using quorvel::test::fileEvent;
using quorvel::test::hasEvent;
using quorvel::test::waitUntil;

namespace {

const QString incomplete = u"соединение прервано, файл получен не целиком"_s;
constexpr qint64 firstSize = 300 * 1000;
constexpr qint64 bigSize = 48 * 1024 * 1024;

QStringList partialFilesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {u"*.part"_s}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

qint64 bytesSent(const LabHost &sender)
{
    qint64 sent = 0;
    for (const Json &event : sender.events()) {
        if (event["event"] == "progress")
            sent = event["bytes"].get<qint64>();
    }
    return sent;
}

class Faults : public quorvel::test::CliLabTest
{
protected:
    // A small file that arrives before the fault and a large one that the fault cuts; the
    // receiver's link runs at 100 Mbit/s, so that the large one takes a few seconds.
    void SetUp() override
    {
        CliLabTest::SetUp();
        quorvel::test::writeRandom(outbox() + u"/first.bin"_s, firstSize);
        quorvel::test::writeRandom(outbox() + u"/big.bin"_s, bigSize);
    }

    void slowDownLinkOf(int host)
    {
        quorvel::lab::run({u"tc"_s, u"qdisc"_s, u"add"_s, u"dev"_s, NetLab::linkOf(host), u"root"_s, u"tbf"_s,
                           u"rate"_s, u"100mbit"_s, u"burst"_s, u"64kb"_s, u"latency"_s, u"100ms"_s});
    }

    LabHost &sendBoth(int host, const QString &to, const QProcessEnvironment &environment = {})
    {
        return run(host, u"Beta"_s,
                   {u"send"_s, u"--json"_s, u"--to"_s, to, outbox() + u"/first.bin"_s, outbox() + u"/big.bin"_s},
                   environment);
    }

    // Waits until the first file is in and a good part of the second is on its way.
    void waitForTheMiddleOfTheBigFile(const LabHost &receiving, const LabHost &sending)
    {
        ASSERT_TRUE(waitUntil([&] { return fileEvent(receiving, "first.bin")["status"] == "completed"; }, 15000));
        ASSERT_TRUE(waitUntil([&] { return bytesSent(sending) > firstSize + 4 * 1024 * 1024; }, 15000));
        ASSERT_LT(bytesSent(sending), firstSize + bigSize) << "the fault must come in the middle of the file";
    }

    void expectFirstIntactAndNothingPartial()
    {
        EXPECT_EQ(quorvel::test::digestOf(inbox() + u"/first.bin"_s), quorvel::test::digestOf(outbox() + u"/first.bin"_s));
        EXPECT_FALSE(QFile::exists(inbox() + u"/big.bin"_s));
        EXPECT_EQ(partialFilesBelow(inbox()), QStringList());
    }
};

TEST_F(Faults, ASenderKilledMidFileIsReportedByTheReceiverWithNothingPartialLeft)
{
    LabHost &alpha = receiver({u"--yes"_s});
    slowDownLinkOf(1);
    LabHost &beta = sendBoth(2, u"10.232.0.1"_s);
    waitForTheMiddleOfTheBigFile(alpha, beta);
    beta.kill();

    ASSERT_TRUE(waitUntil([&] { return fileEvent(alpha, "big.bin").contains("status"); }, 10000));
    EXPECT_EQ(fileEvent(alpha, "big.bin")["status"], "failed");
    EXPECT_EQ(fileEvent(alpha, "big.bin")["error"], incomplete.toStdString());
    expectFirstIntactAndNothingPartial();
}

TEST_F(Faults, AReceiverKilledMidFileFailsTheSendThenStartsAgainCleanOnTheNextPort)
{
    LabHost &alpha = receiver({u"--yes"_s});
    slowDownLinkOf(1);
    LabHost &beta = sendBoth(2, u"Alpha"_s);
    waitForTheMiddleOfTheBigFile(alpha, beta);
    alpha.kill();

    EXPECT_EQ(exitCodeOf(beta, 30000), 1);
    EXPECT_EQ(fileEvent(beta, "first.bin")["status"], "completed");
    const Json failed = fileEvent(beta, "big.bin");
    EXPECT_EQ(failed["status"], "failed");
    const QString error = QString::fromStdString(failed.value("error", ""));
    EXPECT_TRUE(error.startsWith(u"Сеть недоступна: "_s) || error.startsWith(u"Соединение прервано: "_s))
        << error.toStdString();
    EXPECT_EQ(partialFilesBelow(inbox()).size(), 1) << "a killed process cannot clean up after itself";

    // Started again on the same host while something else holds its old port, it listens on
    // the next one, removes what the killed run left, and the next session finds it there by
    // name through discovery.
    ASSERT_TRUE(waitUntil([] {
        return QProcess::execute(u"ip"_s, {u"link"_s, u"show"_s, NetLab::linkOf(1)}) != 0;
    }, 10000)) << "the old host's link outlives it";
    // The holder binds first (through the killed run's TIME_WAIT connections, hence
    // SO_REUSEADDR, which still refuses a second listener), then a child of it keeps the port
    // while it becomes the program: the program cannot start before the port is held.
    const QString holdPortThenRun = uR"(import os, socket, sys, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
for attempt in range(200):
    try:
        s.bind(("0.0.0.0", 53317))
        break
    except OSError:
        time.sleep(0.05)
else:
    sys.exit("port 53317 stays taken")
s.listen()
if os.fork() == 0:
    time.sleep(30)
    os._exit(0)
os.execv(sys.argv[1], sys.argv[1:]))"_s;
    LabHost &again = run(1, u"Alpha"_s,
                         {u"-c"_s, holdPortThenRun, QStringLiteral(QUORVEL_SEND_PATH), u"receive"_s, u"--json"_s,
                          u"--yes"_s, u"--dir"_s, inbox()},
                         {}, u"python3"_s);
    ASSERT_TRUE(waitUntil([&] { return hasEvent(again, "ready"); }, 8000));
    EXPECT_EQ(again.find([](const Json &e) { return e["event"] == "ready"; }).value()["port"], 53318);
    expectFirstIntactAndNothingPartial();
    LabHost &gamma = run(3, u"Gamma"_s, {u"send"_s, u"--json"_s, u"--to"_s, u"Alpha"_s, outbox() + u"/big.bin"_s});
    EXPECT_EQ(exitCodeOf(gamma, 30000), 0);
    ASSERT_TRUE(waitUntil([&] { return hasEvent(again, "session"); }, 10000));
    EXPECT_EQ(quorvel::test::digestOf(inbox() + u"/big.bin"_s), quorvel::test::digestOf(outbox() + u"/big.bin"_s));
}

// A receiver that accepts, takes 3 MiB of the file and closes its connection unread, as a
// program quitting mid-file does: the sender's writes after that meet a reset.
const QString closesMidFile = uR"(import json, socket, threading
def serve(connection):
    with connection:
        data = b""
        while True:
            while b"\r\n\r\n" not in data:
                more = connection.recv(65536)
                if not more:
                    return
                data += more
            head, _, data = data.partition(b"\r\n\r\n")
            if not head.startswith(b"POST /api/transfer-request"):
                taken = len(data)
                while taken < 3 * 1024 * 1024:
                    more = connection.recv(65536)
                    if not more:
                        return
                    taken += len(more)
                return
            length = next(int(line.split(b":")[1]) for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:"))
            while len(data) < length:
                data += connection.recv(65536)
            data = data[length:]
            body = b'{"accepted":true,"reason":null}'
            connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
listener = socket.create_server(("0.0.0.0", 53317))
print(json.dumps({"event": "ready"}), flush=True)
while True:
    threading.Thread(target=serve, args=(listener.accept()[0],), daemon=True).start())"_s;

// Runs a command the given number of times, one line with its exit code for each run (a
// negative code is the signal that ended it).
const QString runsRepeatedly = uR"(import json, subprocess, sys
for attempt in range(int(sys.argv[1])):
    code = subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL).returncode
    print(json.dumps({"event": "run", "code": code}), flush=True))"_s;

TEST_F(Faults, AReceiverThatClosesMidFileFailsTheFileAndNeverKillsTheSender)
{
    LabHost &closer = run(1, u"Alpha"_s, {u"-c"_s, closesMidFile}, {}, u"python3"_s);
    ASSERT_TRUE(waitUntil([&] { return hasEvent(closer, "ready"); }, 8000));
    // Whether the reset meets a write inside one system call or between two is a race: a
    // dozen runs meet both.
    constexpr int runs = 12;
    LabHost &beta = run(2, u"Beta"_s,
                        {u"-c"_s, runsRepeatedly, QString::number(runs), QStringLiteral(QUORVEL_SEND_PATH), u"send"_s,
                         u"--to"_s, u"10.232.0.1"_s, outbox() + u"/big.bin"_s},
                        {}, u"python3"_s);
    ASSERT_TRUE(waitUntil([&] { return quorvel::test::eventsNamed(beta, "run").size() == runs; }, 240000));
    for (const Json &ended : quorvel::test::eventsNamed(beta, "run"))
        EXPECT_EQ(ended["code"], 1) << "a negative code is the signal that ended the sender";
}

TEST_F(Faults, ALinkCutMidFileIsGivenUpOnBothSidesWithinTheStallLimit)
{
    QProcessEnvironment stall;
    stall.insert(u"QUORVEL_STALL_SECONDS"_s, u"3"_s);
    LabHost &alpha = receiver({u"--yes"_s}, stall);
    slowDownLinkOf(1);
    LabHost &beta = sendBoth(2, u"10.232.0.1"_s, stall);
    waitForTheMiddleOfTheBigFile(alpha, beta);
    quorvel::lab::run({u"ip"_s, u"link"_s, u"set"_s, NetLab::linkOf(1), u"down"_s});

    EXPECT_EQ(exitCodeOf(beta, 30000), 1);
    EXPECT_EQ(fileEvent(beta, "big.bin")["error"], "Устройство не ответило вовремя");
    ASSERT_TRUE(waitUntil([&] { return fileEvent(alpha, "big.bin").contains("status"); }, 15000));
    EXPECT_EQ(fileEvent(alpha, "big.bin")["error"], incomplete.toStdString());
    expectFirstIntactAndNothingPartial();
}

// The save folder is a tmpfs of 4 MiB, mounted in a mount namespace of the test's own.
class FullDisk : public quorvel::test::CliLabTest
{
protected:
    void SetUp() override
    {
        CliLabTest::SetUp();
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        QDir().mkpath(inbox());
        ASSERT_EQ(mount("tmpfs", inbox().toLocal8Bit().constData(), "tmpfs", 0, "size=4m"), 0);
    }
    void TearDown() override { umount2(inbox().toLocal8Bit().constData(), MNT_DETACH); }
};

TEST_F(FullDisk, TheFileThatDoesNotFitFailsAndTheSmallerOnesAfterItArrive)
{
    const QStringList names = {u"a.bin"_s, u"huge.bin"_s, u"c.bin"_s, u"d.bin"_s};
    const QList<qint64> sizes = {1024 * 1024, 6 * 1024 * 1024, 512 * 1024, 100 * 1000};
    QStringList paths;
    for (qsizetype i = 0; i < names.size(); ++i) {
        paths.append(outbox() + u'/' + names[i]);
        quorvel::test::writeRandom(paths.last(), sizes[i]);
    }
    LabHost &alpha = receiver({u"--yes"_s});
    LabHost &beta = run(2, u"Beta"_s, QStringList{u"send"_s, u"--json"_s, u"--to"_s, u"10.232.0.1"_s} + paths);

    EXPECT_EQ(exitCodeOf(beta, 30000), 1);
    ASSERT_TRUE(waitUntil([&] { return hasEvent(alpha, "session"); }, 10000));
    const Json huge = fileEvent(alpha, "huge.bin");
    EXPECT_EQ(huge["status"], "failed");
    EXPECT_TRUE(QString::fromStdString(huge.value("error", "")).startsWith(u"Ошибка записи на диск: "_s)) << huge.dump();
    EXPECT_EQ(fileEvent(beta, "huge.bin")["error"], huge["error"]) << "the sender is told why";
    for (const char *name : {"a.bin", "c.bin", "d.bin"}) {
        EXPECT_EQ(fileEvent(beta, name)["status"], "completed") << name;
        EXPECT_EQ(quorvel::test::digestOf(inbox() + u'/' + QLatin1String(name)),
                  quorvel::test::digestOf(outbox() + u'/' + QLatin1String(name)));
    }
    EXPECT_FALSE(QFile::exists(inbox() + u"/huge.bin"_s));
    EXPECT_EQ(partialFilesBelow(inbox()), QStringList());
}

} // namespace
