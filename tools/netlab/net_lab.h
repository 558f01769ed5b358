#pragma once

#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// A private network for tests and benchmarks that run discovery: multicast, broadcast and
// the sweep of a whole /24 must never reach the machine's real network.
//
// Creating a NetLab moves the calling process into a network namespace of its own and puts
// a bridge there. Every host is a program started in a namespace of its own and joined to the
// bridge by a veth pair: "eth0" with 10.232.0.N/24 and a default route through .254, which
// nobody answers, so broadcasts leave through eth0 as on a real LAN and nothing gets further.
// The namespaces die with their processes; hosts are killed with the lab or with this process.
namespace quorvel::lab {

class LabError : public std::runtime_error
{
public:
    explicit LabError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

// Why no lab can be made here (not root, no "ip"), or nothing when it can.
std::optional<QString> unavailableReason();

// Runs a command to its end; throws LabError with its output when it fails.
void run(const QStringList &command);

// The CPU time (user and system) a process has used so far, in seconds; 0 once it is gone.
double cpuSecondsOf(qint64 pid);

// A program running as one host. It is expected to print one JSON object per line on its
// standard output; each is kept, with the others, in the order they came.
class LabHost : public QObject
{
    Q_OBJECT

public:
    LabHost(int number, QString address);
    ~LabHost() override;

    int number() const { return m_number; }
    const QString &address() const { return m_address; }
    qint64 pid() const { return m_process.processId(); }
    QProcess &process() { return m_process; }

    const QList<nlohmann::ordered_json> &events() const { return m_events; }
    // The first event from position `from` on that satisfies match.
    std::optional<nlohmann::ordered_json> find(const std::function<bool(const nlohmann::ordered_json &)> &match,
                                               qsizetype from = 0) const;

    void send(const QByteArray &line);
    // Runs command inside this host's network namespace and waits for it.
    void runInside(const QStringList &command) const;
    void kill();

signals:
    void eventReceived();

private:
    void readLines();

    int m_number;
    QString m_address;
    QProcess m_process;
    QByteArray m_partial;
    QList<nlohmann::ordered_json> m_events;
};

class NetLab
{
public:
    static constexpr char subnet[] = "10.232.0";
    // A second network, reached from the first only through the router (startRouter).
    static constexpr char farSubnet[] = "10.232.1";

    NetLab();
    ~NetLab();
    NetLab(const NetLab &) = delete;
    NetLab &operator=(const NetLab &) = delete;

    static QString addressOf(int number);
    static QString farAddressOf(int number);
    // The bridge's end of host number's link, in the lab's own namespace: shaping or cutting it
    // acts on the host's traffic from outside.
    static QString linkOf(int number);

    // Starts program as host number (1..253); it begins to run once its network is configured.
    LabHost &startHost(int number, const QString &program, const QStringList &arguments,
                       const QProcessEnvironment &environment);
    // A router at .254 of both networks, forwarding between them; nothing else crosses, so
    // beacons (multicast and broadcast) stay on their side while unicast gets through.
    void startRouter();
    // Starts program as host number of the far network, behind the router.
    LabHost &startFarHost(int number, const QString &program, const QStringList &arguments,
                          const QProcessEnvironment &environment);
    // Puts this process itself on the network as host number, for services run in-process.
    void joinSelf(int number);

    const std::vector<std::unique_ptr<LabHost>> &hosts() const { return m_hosts; }
    // Sum of the frames all hosts have sent onto the bridge so far.
    qint64 framesSent() const;

private:
    LabHost &launch(int number, const QString &address, const QString &program, const QStringList &arguments,
                    const QProcessEnvironment &environment);
    // Joins host to the bridge by a veth pair: link on the bridge, device inside the host.
    static void attach(const LabHost &host, const QString &bridgeName, const QString &link, const QString &device,
                       const QString &address);

    std::vector<std::unique_ptr<LabHost>> m_hosts;
    LabHost *m_router = nullptr;
};

} // namespace quorvel::lab
