/*
 * Builds a small network out of Linux network namespaces, a bridge and veth pairs, by running the
 * ip tool and checking each command. The NetLab constructor moves the process into its own
 * namespace first, and what follows relies on that. A host starts as a waiting shell, gets its
 * interface and route through nsenter, and becomes the real program when it receives "go". Its
 * output then comes back line by line as JSON events. NetLab owns the hosts, the router among
 * them, and destroying it kills them.
 */
#include "netlab/net_lab.h"

#include <QFile>
#include <QStandardPaths>

#include <csignal>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorvel::lab {

namespace {

const QString bridge = u"qlab"_s;
const QString farBridge = u"qfar"_s;

QString namespaceOf(qint64 pid)
{
    return QFile::symLinkTarget(u"/proc/"_s + QString::number(pid) + u"/ns/net"_s);
}

QStringList inside(qint64 pid, const QStringList &command)
{
    // The "--" ends nsenter's own options, so that those of the command reach the command.
    return QStringList{u"nsenter"_s, u"--net=/proc/"_s + QString::number(pid) + u"/ns/net"_s, u"--"_s} + command;
}

} // namespace

std::optional<QString> unavailableReason()
{
    if (geteuid() != 0)
        return u"the test network needs root: it creates network namespaces, a bridge and veth pairs"_s;
    for (const QString &tool : {u"ip"_s, u"nsenter"_s}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return u"the test network needs the program "_s + tool + u" (packages iproute2, util-linux)"_s;
    }
    return std::nullopt;
}

double cpuSecondsOf(qint64 pid)
{
    QFile stat(u"/proc/"_s + QString::number(pid) + u"/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // Fields after the parenthesised command name; utime and stime are the 14th and 15th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void run(const QStringList &command)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    // waitForFinished also gives false when the program could not be started, so a missing tool
    // ends up here as well as a timeout, a crash or a non-zero exit code.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw LabError(command.join(u' ') + u" failed: "_s + QString::fromLocal8Bit(process.readAll())
                       + process.errorString());
    }
}

LabHost::LabHost(int number, QString address)
    : m_number(number)
    , m_address(std::move(address))
{
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &LabHost::readLines);
    // Only standard output is parsed for events; what the program writes to standard error goes to
    // this process's own.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

LabHost::~LabHost()
{
    // Members are destroyed in reverse order, m_events and m_partial before m_process. The process
    // has to be over by then, or its last output could call readLines() on members that are gone.
    kill();
}

void LabHost::readLines()
{
    // Output arrives in arbitrary pieces, so an unfinished line waits here for the next call:
    // after {"a":1}, a line end and {"b", one event is added and {"b" stays.
    m_partial += m_process.readAllStandardOutput();
    qsizetype end;
    bool added = false;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        const QByteArray line = m_partial.left(end);
        m_partial.remove(0, end + 1);
        // With exceptions turned off, text that is not JSON gives a discarded value, and the line
        // is skipped.
        auto parsed = nlohmann::ordered_json::parse(line.constBegin(), line.constEnd(), nullptr, false);
        if (!parsed.is_discarded()) {
            m_events.append(std::move(parsed));
            added = true;
        }
    }
    // One signal for the whole batch, after everything is stored: a listener has to look through
    // the events, not expect one signal for each.
    if (added)
        emit eventReceived();
}

std::optional<nlohmann::ordered_json>
LabHost::find(const std::function<bool(const nlohmann::ordered_json &)> &match, qsizetype from) const
{
    // Passing the number of events noted before an action finds only what came after it; a
    // position at or past the end finds nothing.
    for (qsizetype i = from; i < m_events.size(); ++i) {
        if (match(m_events[i]))
            return m_events[i];
    }
    return std::nullopt;
}

void LabHost::send(const QByteArray &line)
{
    m_process.write(line + '\n');
}

void LabHost::runInside(const QStringList &command) const
{
    // Works only while the process runs, because its pid is what names the namespace.
    run(inside(m_process.processId(), command));
}

void LabHost::kill()
{
    // Nothing to do for a process that has ended or was not started, so the destructor may follow
    // an explicit kill().
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

NetLab::NetLab()
{
    if (const std::optional<QString> reason = unavailableReason())
        throw LabError(*reason);
    // This has to come before the first ip command, which would otherwise change the machine's
    // real network. Sockets opened earlier stay on the old network.
    if (unshare(CLONE_NEWNET) != 0)
        throw LabError(u"unshare(CLONE_NEWNET) failed: "_s + QString::fromLocal8Bit(strerror(errno)));
    // In a new namespace even the loopback interface starts down.
    run({u"ip"_s, u"link"_s, u"set"_s, u"lo"_s, u"up"_s});
    // Without snooping the bridge floods multicast to every port, as a plain switch does.
    run({u"ip"_s, u"link"_s, u"add"_s, bridge, u"type"_s, u"bridge"_s, u"mcast_snooping"_s, u"0"_s});
    run({u"ip"_s, u"link"_s, u"set"_s, bridge, u"up"_s});
}

NetLab::~NetLab()
{
    m_hosts.clear();
}

QString NetLab::linkOf(int number)
{
    // framesSent() recognises the links by this "qh" prefix; host 7 has qh7.
    return u"qh"_s + QString::number(number);
}

QString NetLab::addressOf(int number)
{
    return QString::fromLatin1(subnet) + u'.' + QString::number(number);
}

QString NetLab::farAddressOf(int number)
{
    return QString::fromLatin1(farSubnet) + u'.' + QString::number(number);
}

// Leaves the host waiting in its shell, with only loopback up: the caller configures the network
// and then sends "go". When a step here throws, host is still a local, and its destruction kills
// the process.
LabHost &NetLab::launch(int number, const QString &address, const QString &program, const QStringList &arguments,
                        const QProcessEnvironment &environment)
{
    auto host = std::make_unique<LabHost>(number, address);
    QProcess &process = host->process();
    // The program starts only once its network is there: the shell waits for one line, which
    // comes after the configuration, and then becomes the program (same stdin and pid).
    process.setProgram(u"/bin/sh"_s);
    // The argument after the script becomes $0 and the rest "$@", so nothing needs quoting. If
    // stdin closes before a line comes, read fails and the program is not run.
    process.setArguments(QStringList{u"-c"_s, u"read -r go && exec \"$0\" \"$@\""_s, program} + arguments);
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([] {
        // In the child, before the program starts: a network of its own, and no life after the lab.
        if (unshare(CLONE_NEWNET) != 0)
            _exit(127);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    process.start();
    if (!process.waitForStarted(10000))
        throw LabError(program + u" did not start: "_s + process.errorString());
    const qint64 pid = process.processId();
    if (namespaceOf(pid) == namespaceOf(getpid()))
        throw LabError(u"host "_s + QString::number(number) + u" did not get a network namespace of its own"_s);
    host->runInside({u"ip"_s, u"link"_s, u"set"_s, u"lo"_s, u"up"_s});
    m_hosts.push_back(std::move(host));
    // The list holds pointers, so this reference stays valid when later hosts make it grow.
    return *m_hosts.back();
}

void NetLab::attach(const LabHost &host, const QString &bridgeName, const QString &link, const QString &device,
                    const QString &address)
{
    // The peer is created straight in the host's namespace, so each host can have its own eth0
    // without a clash of names.
    run({u"ip"_s, u"link"_s, u"add"_s, link, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, device, u"netns"_s,
         QString::number(host.pid())});
    run({u"ip"_s, u"link"_s, u"set"_s, link, u"master"_s, bridgeName, u"up"_s});
    host.runInside({u"ip"_s, u"addr"_s, u"add"_s, address + u"/24"_s, u"dev"_s, device});
    host.runInside({u"ip"_s, u"link"_s, u"set"_s, device, u"up"_s});
}

LabHost &NetLab::startHost(int number, const QString &program, const QStringList &arguments,
                           const QProcessEnvironment &environment)
{
    LabHost &host = launch(number, addressOf(number), program, arguments, environment);
    attach(host, bridge, NetLab::linkOf(number), u"eth0"_s, host.address());
    // The gateway must be reachable when the route is added, so the address and the interface come
    // first. Nothing has to answer at .254 for this to succeed.
    host.runInside({u"ip"_s, u"route"_s, u"add"_s, u"default"_s, u"via"_s, addressOf(254), u"dev"_s, u"eth0"_s});
    host.send("go");
    return host;
}

void NetLab::startRouter()
{
    // The router runs no program of its own: the sleeping process only keeps the namespace alive,
    // and the kernel does the forwarding.
    LabHost &router = launch(254, addressOf(254), u"/bin/sleep"_s, {u"infinity"_s}, QProcessEnvironment());
    attach(router, bridge, NetLab::linkOf(254), u"eth0"_s, addressOf(254));
    // The far network's bridge lives in the router's own namespace: a bridge in this process's
    // namespace would hand the far hosts' broadcasts to this process's sockets.
    router.runInside({u"ip"_s, u"link"_s, u"add"_s, farBridge, u"type"_s, u"bridge"_s, u"mcast_snooping"_s, u"0"_s});
    router.runInside({u"ip"_s, u"addr"_s, u"add"_s, farAddressOf(254) + u"/24"_s, u"dev"_s, farBridge});
    router.runInside({u"ip"_s, u"link"_s, u"set"_s, farBridge, u"up"_s});
    // Forwarding is a setting of each network namespace, so this turns it on for the router alone.
    router.runInside({u"sysctl"_s, u"-q"_s, u"-w"_s, u"net.ipv4.ip_forward=1"_s});
    router.send("go");
    // Set last, so startFarHost() sees a router only once it is configured. m_hosts owns it.
    m_router = &router;
}

LabHost &NetLab::startFarHost(int number, const QString &program, const QStringList &arguments,
                              const QProcessEnvironment &environment)
{
    if (!m_router)
        throw LabError(u"a far host needs the router: call startRouter first"_s);
    LabHost &host = launch(number, farAddressOf(number), program, arguments, environment);
    const QString link = u"qf"_s + QString::number(number);
    // Done from the router's namespace, where the far bridge is, and so not through attach(). The
    // host's pid still means the same there, because nsenter changes only the network.
    m_router->runInside({u"ip"_s, u"link"_s, u"add"_s, link, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, u"eth0"_s,
                         u"netns"_s, QString::number(host.pid())});
    m_router->runInside({u"ip"_s, u"link"_s, u"set"_s, link, u"master"_s, farBridge, u"up"_s});
    host.runInside({u"ip"_s, u"addr"_s, u"add"_s, host.address() + u"/24"_s, u"dev"_s, u"eth0"_s});
    host.runInside({u"ip"_s, u"link"_s, u"set"_s, u"eth0"_s, u"up"_s});
    host.runInside({u"ip"_s, u"route"_s, u"add"_s, u"default"_s, u"via"_s, farAddressOf(254), u"dev"_s, u"eth0"_s});
    host.send("go");
    return host;
}

void NetLab::joinSelf(int number)
{
    const QString link = NetLab::linkOf(number);
    // Both ends stay in this process's namespace, which has room for one eth0: a second call fails
    // here with LabError.
    run({u"ip"_s, u"link"_s, u"add"_s, link, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, u"eth0"_s});
    run({u"ip"_s, u"link"_s, u"set"_s, link, u"master"_s, bridge, u"up"_s});
    run({u"ip"_s, u"addr"_s, u"add"_s, addressOf(number) + u"/24"_s, u"dev"_s, u"eth0"_s});
    run({u"ip"_s, u"link"_s, u"set"_s, u"eth0"_s, u"up"_s});
    run({u"ip"_s, u"route"_s, u"add"_s, u"default"_s, u"via"_s, addressOf(254), u"dev"_s, u"eth0"_s});
}

qint64 NetLab::framesSent() const
{
    // /proc/net follows the reader's network namespace (/sys/class/net does not).
    QFile file(u"/proc/net/dev"_s);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    qint64 total = 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || !line.left(colon).trimmed().startsWith("qh"))
            continue;
        // A frame the host sent arrives at the bridge end of its pair: that end's received count.
        const QList<QByteArray> fields = line.mid(colon + 1).simplified().split(' ');
        // The first number is bytes and the second is frames: "qh3: 1500 12 0" adds 12. The links
        // of joinSelf() and the router count too; far hosts' links are in another namespace.
        if (fields.size() > 1)
            total += fields[1].toLongLong();
    }
    return total;
}

} // namespace quorvel::lab
