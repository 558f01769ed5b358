/*
 * Turns typed text into a target and tries to reach it in up to three timed steps: resolving the
 * name, connecting, and reading the information reply. parseTarget() comes first and settles what
 * is an address, a name and a port; probe() then runs the steps in order and stops at the first
 * that fails. Each step leaves an outcome in the result, and a failed one also sets the failure.
 * The text functions at the end build the user's message from that result alone, so the order of
 * the recorded steps matters to them.
 */
#include "core/discovery/address_probe.h"

#include "core/http/tcp_connect.h"
#include "core/util/coroutine_waker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QRegularExpression>
#include <QStringBuilder>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace quorvel::addressprobe {

namespace {

bool isHostName(const QString &text)
{
    static const QRegularExpression label(u"^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"_s);
    if (text.isEmpty() || text.size() > 253)
        return false;
    // The closing dot of a fully qualified name such as "pc.local." is removed first; otherwise
    // the split would give an empty last label and the name would be refused.
    const QStringList labels = text.endsWith(u'.') ? text.chopped(1).split(u'.') : text.split(u'.');
    // All digits and dots is an IPv4 address that did not parse, not a name.
    bool allNumeric = true;
    for (const QString &part : labels) {
        if (!label.match(part).hasMatch())
            return false;
        bool number = false;
        part.toInt(&number);
        allNumeric = allNumeric && number;
    }
    return !allNumeric;
}

std::chrono::milliseconds elapsed(const QElapsedTimer &clock)
{
    return std::chrono::milliseconds(clock.elapsed());
}

// On the local network a dropped SYN and a host that is not there both look like silence to
// the socket, but only the missing host leaves its neighbour entry unresolved: the kernel asks
// again for seconds, well past our connect limit, before it reports EHOSTUNREACH itself.
bool neighbourUnresolved(const QHostAddress &address)
{
#ifdef Q_OS_LINUX
    // This table holds IPv4 neighbours only, so an IPv6 address finds no row and counts as not
    // known to be unresolved.
    QFile table(u"/proc/net/arp"_s);
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QString wanted = address.toString();
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The columns are address, hardware type and flags; flags of 0x0 mark an entry whose
        // hardware address was never learnt. The header row starts with "IP" and so matches no
        // address.
        if (fields.size() >= 3 && QString::fromLatin1(fields[0]) == wanted)
            return fields[2] == "0x0";
    }
    return false;
#else
    Q_UNUSED(address);
    return false;
#endif
}

// The detail is written through a reference, so the caller's string must live until the task has
// finished; probe() awaits it within the same scope.
QCoro::Task<std::optional<QHostAddress>> resolve(QString name, std::chrono::milliseconds limit, QString &detail)
{
    CoroutineWaker waker;
    std::optional<QHostInfo> answer;
    // The answer is stored before the wake-up, so after the wait an empty answer means that the
    // time ran out.
    const int lookup = QHostInfo::lookupHost(name, &waker, [&answer, &waker](const QHostInfo &info) {
        answer = info;
        waker.wakeLater();
    });
    co_await waker.wait(limit);
    if (!answer) {
        // The callback refers to locals of this coroutine, so the lookup is called off before they
        // go.
        QHostInfo::abortHostLookup(lookup);
        detail = u"нет ответа за "_s % QString::number(limit.count()) % u" мс"_s;
        co_return std::nullopt;
    }
    const QList<QHostAddress> addresses = answer->addresses();
    // The first IPv4 address is preferred wherever it stands in the list; without one, the first
    // address of any kind is taken.
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            co_return address;
    }
    if (!addresses.isEmpty())
        co_return addresses.first();
    detail = answer->errorString();
    co_return std::nullopt;
}

// Reads the error the socket still holds, so it must be called before the socket is used again.
Failure connectFailure(const QTcpSocket &socket, const QHostAddress &address)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return Failure::refused;
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::HostNotFoundError:
        return Failure::unreachable;
    default:
        // abort() on the time limit records no error: nothing came back at all.
        return neighbourUnresolved(address) ? Failure::unreachable : Failure::timedOut;
    }
}

} // namespace

QString Target::toString() const
{
    // The brackets keep the colons of an IPv6 address apart from the one before the port:
    // "[fe80::1]:53318".
    const QString shownHost = host.contains(u':') ? u'[' % host % u']' : host;
    return port == infoprobe::defaultPort ? shownHost : shownHost % u':' % QString::number(port);
}

std::optional<Target> parseTarget(const QString &text)
{
    const QString trimmed = text.trimmed();
    QHostAddress literal;
    // The whole text is tried as an address before any port is split off; otherwise "fe80::1"
    // would be cut at its last colon into "fe80:" and port 1.
    if (literal.setAddress(trimmed))
        return Target{literal.toString()};

    QString host = trimmed;
    quint16 port = infoprobe::defaultPort;
    const qsizetype colon = trimmed.lastIndexOf(u':');
    // "pc.local:53318" is split into the name and 53318. A colon in first place is not split off,
    // and isHostName() then refuses the text.
    if (colon > 0) {
        host = trimmed.left(colon);
        bool numeric = false;
        const int given = trimmed.mid(colon + 1).toInt(&numeric);
        if (!numeric || given < 1 || given > 65535)
            return std::nullopt;
        port = static_cast<quint16>(given);
    }
    if (host.startsWith(u'[') && host.endsWith(u']')) {
        if (!literal.setAddress(host.mid(1, host.size() - 2)) || literal.protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        return Target{literal.toString(), port};
    }
    if (literal.setAddress(host) && literal.protocol() == QAbstractSocket::IPv4Protocol)
        return Target{literal.toString(), port};
    if (!isHostName(host))
        return std::nullopt;
    // Lower case makes "PC.local" and "pc.local" compare as equal targets.
    return Target{host.toLower(), port};
}

// The parameters are taken by value because the coroutine still needs them after its first
// suspension. Each failing branch appends its step and sets the failure before returning, so the
// last step is the one that failed.
QCoro::Task<ProbeResult> probe(Target target, QString selfId, Limits limits)
{
    ProbeResult result{target, std::nullopt, std::nullopt, std::nullopt, {}};
    QElapsedTimer clock;

    QHostAddress address;
    // A host that is already an address skips the resolve step, so the list of steps then begins
    // with connect.
    if (!address.setAddress(target.host)) {
        clock.start();
        QString detail;
        QCoro::Task<std::optional<QHostAddress>> resolving = resolve(target.host, limits.resolve, detail);
        const std::optional<QHostAddress> resolved = co_await resolving;
        result.steps.append({Step::resolve, elapsed(clock), resolved.has_value(),
                             resolved ? resolved->toString() : detail});
        if (!resolved) {
            result.failure = Failure::notResolved;
            co_return result;
        }
        address = *resolved;
    }
    result.address = address;

    QTcpSocket socket;
    clock.start();
    QCoro::Task<bool> connecting = http::connectWithin(socket, address, target.port, limits.info.connect);
    const bool connected = co_await connecting;
    if (!connected) {
        const Failure failure = connectFailure(socket, address);
        // UnknownSocketError is what a socket reports before any error was recorded, so here it
        // means the time limit ended the attempt, and the text names that limit.
        const QString detail = socket.error() == QAbstractSocket::UnknownSocketError
                                   ? u"нет ответа за "_s % QString::number(limits.info.connect.count()) % u" мс"_s
                                   : socket.errorString();
        result.steps.append({Step::connect, elapsed(clock), false, detail});
        result.failure = failure;
        co_return result;
    }
    result.steps.append({Step::connect, elapsed(clock), true, {}});

    clock.start();
    QCoro::Task<std::variant<QByteArray, infoprobe::ReadFailure>> reading = infoprobe::readInfo(socket, address,
                                                                                                limits.info);
    const std::variant<QByteArray, infoprobe::ReadFailure> read = co_await reading;
    if (const auto *failure = std::get_if<infoprobe::ReadFailure>(&read)) {
        // Any read failure other than a timeout is reported as a reply over the size limit, shown
        // in whole KiB: 65536 bytes would read as 64.
        const bool timedOut = *failure == infoprobe::ReadFailure::timedOut;
        result.steps.append({Step::answer, elapsed(clock), false,
                             timedOut ? u"нет ответа за "_s % QString::number(limits.info.read.count()) % u" мс"_s
                                      : u"ответ больше "_s % QString::number(limits.info.maxBytes / 1024) % u" КиБ"_s});
        result.failure = timedOut ? Failure::timedOut : Failure::notOurs;
        co_return result;
    }
    const QByteArray &received = std::get<QByteArray>(read);
    const std::optional<infoprobe::InfoReply> reply = infoprobe::parseInfoReply(received, selfId);
    // An empty reply and an unrecognised one both count as not ours; only the recorded detail
    // tells them apart.
    if (!reply) {
        result.steps.append({Step::answer, elapsed(clock), false,
                             received.isEmpty() ? u"соединение закрыто без ответа"_s
                                                : u"ответ не похож на ответ Quorvel Send"_s});
        result.failure = Failure::notOurs;
        co_return result;
    }
    result.steps.append({Step::answer, elapsed(clock), true, {}});
    const QString shownAddress = address.toString();
    // The address and port are the ones that were actually reached. Without a usable name in the
    // reply the address stands in for it, and the system is given as "unknown" even if the reply
    // named one.
    result.device = RemoteDevice{reply->id,
                                 reply->name.value_or(shownAddress),
                                 shownAddress,
                                 target.port,
                                 reply->name ? reply->os : u"unknown"_s,
                                 currentTimestamp(),
                                 reply->capabilities.tlsFingerprint, reply->capabilities.pipelinedUploads};
    co_return result;
}

QString stepName(Step step)
{
    switch (step) {
    case Step::resolve:
        return u"имя"_s;
    case Step::connect:
        return u"соединение"_s;
    case Step::answer:
        return u"ответ"_s;
    }
    return {};
}

// Fixed English identifiers, unlike the Russian sentences of failureText().
QString failureName(Failure failure)
{
    switch (failure) {
    case Failure::notResolved:
        return u"not_resolved"_s;
    case Failure::unreachable:
        return u"unreachable"_s;
    case Failure::refused:
        return u"refused"_s;
    case Failure::timedOut:
        return u"timed_out"_s;
    case Failure::notOurs:
        return u"not_ours"_s;
    }
    return {};
}

QString failureText(const ProbeResult &result)
{
    if (!result.failure)
        return {};
    const QString where = result.target.toString();
    // A timeout can come from either of two steps. If the last one is the answer step, the
    // connection was made and the peer stayed silent; if it is connect, nothing came back at all,
    // and the text points to a firewall.
    const bool connected = !result.steps.isEmpty() && result.steps.last().step == Step::answer;
    switch (*result.failure) {
    case Failure::notResolved:
        return u"Имя «"_s % result.target.host % u"» не найдено. Проверьте его или введите IP-адрес."_s;
    case Failure::unreachable:
        return u"Адрес "_s % where % u" недоступен: нет маршрута или устройство выключено."_s;
    case Failure::refused:
        return where % u" отказал в соединении: на порту "_s % QString::number(result.target.port)
               % u" никто не слушает. Запущена ли там программа?"_s;
    case Failure::timedOut:
        return connected ? where % u" принял соединение, но не ответил вовремя."_s
                         : where % u" не ответил вовремя. Возможно, соединение блокирует брандмауэр."_s;
    case Failure::notOurs:
        return u"По адресу "_s % where % u" отвечает не Quorvel Send."_s;
    }
    return {};
}

} // namespace quorvel::addressprobe
