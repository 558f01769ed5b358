/*
 * Builds a snapshot of why peers may or may not be seen, then renders it as JSON or as lines of
 * text. gather() copies the state of the running services, cleans the peers' names and only then
 * calls hintsFor(), which reads the filled snapshot and puts those names into its texts. toJson()
 * and toLines() work from the snapshot alone and ask the controller nothing, so both describe the
 * same moment. In the text lines and the hints, peers' names also go through peerText().
 */
#include "state/network_check.h"

#include "core/config/app_config.h"
#include "core/logging/app_log.h"
#include "core/util/lan.h"
#include "core/util/visible_text.h"
#include "state/app_controller.h"
#include "state/remembered_devices.h"
#include "state/shown_names.h"

#include <QDateTime>
#include <QNetworkInterface>
#include <QStringBuilder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

// A text a peer chose, within a line of the check: whatever it holds stays within its line and
// shows as itself (line breaks and terminal controls written as escapes). The invisible
// formatting characters are gone already (see gather).
QString peerText(const QString &text)
{
    return escapeControlCharacters(text);
}

void cleanNames(addressprobe::ProbeResult &result)
{
    if (result.device)
        result.device = shownDevice(std::move(*result.device));
}

// One entry for each IPv4 address, so an interface with two of them appears twice under one name.
// Interfaces that are down, loopback ones and those with IPv6 alone give nothing.
QList<NetworkCheck::Interface> lanInterfaces(const QStringList &joined)
{
    QList<NetworkCheck::Interface> found;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : all) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        // The key has to be spelled as the entries of joined are: an interface eth0 with index 2
        // is looked up as eth0#2. A difference in spelling would show the interface as not joined.
        const QString key = interface.name() % u'#' % QString::number(interface.index());
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            found.append({interface.name(), entry.ip().toString(), entry.prefixLength(), entry.netmask().toString(),
                          joined.contains(key)});
        }
    }
    return found;
}

// The peer counts as near when the prefix of one interface covers it: with a prefix length of 24,
// the first three numbers of both addresses must be the same. An empty list covers nothing, which
// is why hintsFor() checks for that first.
bool onAnyInterface(const QList<NetworkCheck::Interface> &interfaces, const QString &address)
{
    const QHostAddress peer(address);
    return std::any_of(interfaces.cbegin(), interfaces.cend(), [&peer](const NetworkCheck::Interface &i) {
        return peer.isInSubnet(QHostAddress(i.address), i.prefixLength);
    });
}

// A record made by the sweep does not count: it shows that the device can be reached, not that its
// announcements arrive. Records by group, broadcast and direct answer do count.
bool heardByBeacon(const DiscoveryStatus &discovery, const QString &id)
{
    return std::any_of(discovery.heard.cbegin(), discovery.heard.cend(),
                       [&id](const HeardRecord &r) { return r.id == id && r.path != HeardPath::sweep; });
}

QString shownTime(Timestamp at)
{
    return toLocalDateTime(at).toString(u"HH:mm:ss"_s);
}

QString shownPath(HeardPath path)
{
    switch (path) {
    case HeardPath::group:
        return u"группа"_s;
    case HeardPath::broadcast:
        return u"broadcast"_s;
    case HeardPath::direct:
        return u"прямой ответ"_s;
    case HeardPath::sweep:
        return u"обход подсети"_s;
    }
    return {};
}

QString isoTime(Timestamp at)
{
    return toLocalDateTime(at).toString(Qt::ISODate);
}

QList<NetworkCheck::Hint> hintsFor(const NetworkCheck &check)
{
    QList<NetworkCheck::Hint> hints;
    // At most one discovery_offline hint is given: the controller's warning carries a reason, so
    // it goes before the bare state of the socket.
    if (check.discoveryProblem) {
        hints.append({u"discovery_offline"_s, u"Обнаружение не работает: "_s % *check.discoveryProblem});
    } else if (!check.discovery.socketBound) {
        hints.append({u"discovery_offline"_s, u"Обнаружение не работает: сокет не открыт."_s});
    }
    // The hint repeats the port because it has to be typed on the other side: with a default of
    // 5000 and receiving on 5001, the user is told to add this device with :5001.
    if (check.receivePort != check.defaultReceivePort) {
        hints.append({u"port_taken"_s, u"Приём идёт на порту "_s % QString::number(check.receivePort) % u", а не "_s
                                           % QString::number(check.defaultReceivePort) % u": его занимает другая копия "
                                           u"программы или другая программа. Добавляя это устройство по адресу, "
                                           u"укажите порт :"_s % QString::number(check.receivePort) % u'.'});
    }

    // Remembered results come before the one tried on request, so when both have the same target
    // the remembered one decides the hint, provided it has an address.
    QList<addressprobe::ProbeResult> answered = check.remembered;
    if (check.checked)
        answered.append(*check.checked);
    QStringList seen;
    for (const addressprobe::ProbeResult &result : std::as_const(answered)) {
        // A result without an address is passed over before its target is marked as seen, so a
        // later result for the same target that has one still counts.
        if (!result.address || seen.contains(result.target.toString()))
            continue;
        seen.append(result.target.toString());
        const QString address = result.address->toString();
        // The order of the two cases matters. Announcements are not expected from another subnet,
        // so a device there gets other_subnet and is not reported as blocked as well. This case
        // needs only an address, not an answer. With no interfaces listed there is nothing to
        // compare with, and the result goes on to the second case.
        if (!check.interfaces.isEmpty() && !onAnyInterface(check.interfaces, address)) {
            hints.append({u"other_subnet"_s, address % u" в другой подсети, чем все сети этого компьютера: анонсы "
                                                       u"туда не доходят, такое устройство видно только по адресу."_s});
        } else if (result.device && !heardByBeacon(check.discovery, result.device->id)) {
            hints.append({u"beacons_blocked"_s, u"«"_s % peerText(result.device->name) % u"» отвечает по адресу "_s
                                                    % address
                                                    % u", но его анонсов не слышно: multicast и broadcast "
                                                      u"блокируются по пути (гостевая сеть, изоляция клиентов, "
                                                      u"брандмауэр). Добавьте его по адресу."_s});
        }
    }
    return hints;
}

// Members without a value are written as null, so a reader finds the same keys in each result;
// device alone is left out when there is none.
Json probeJson(const addressprobe::ProbeResult &result)
{
    Json steps = Json::array();
    for (const addressprobe::StepOutcome &step : result.steps) {
        steps.push_back({{"step", toUtf8(addressprobe::stepName(step.step))},
                         {"ok", step.ok},
                         {"ms", static_cast<std::int64_t>(step.took.count())},
                         {"detail", toUtf8(step.detail)}});
    }
    Json json{{"target", toUtf8(result.target.toString())},
              {"address", result.address ? Json(toUtf8(result.address->toString())) : Json(nullptr)},
              {"answered", result.isAnswered()},
              {"failure", result.failure ? Json(toUtf8(addressprobe::failureName(*result.failure))) : Json(nullptr)},
              {"message", result.failure ? Json(toUtf8(addressprobe::failureText(result))) : Json(nullptr)},
              {"steps", steps}};
    if (result.device) {
        json["device"] = {{"id", toUtf8(result.device->id)},
                          {"name", toUtf8(result.device->name)},
                          {"port", result.device->port}};
    }
    return json;
}

// Puts the target, the outcome and the steps in their order on one line, a step that took 12 ms
// and went well ending in "✓ 12 мс". The device decides the outcome: failureText() is used only
// when there is none.
QString probeLine(const addressprobe::ProbeResult &result)
{
    QStringList steps;
    for (const addressprobe::StepOutcome &step : result.steps) {
        steps.append(addressprobe::stepName(step.step) % u' ' % (step.ok ? u"✓"_s : u"✗"_s) % u' '
                     % QString::number(step.took.count()) % u" мс"_s);
    }
    const QString outcome = result.device ? u"отвечает: «"_s % peerText(result.device->name) % u'»'
                                          : addressprobe::failureText(result);
    return result.target.toString() % u" — "_s % outcome % u" ("_s % steps.join(u", "_s) % u')';
}

} // namespace

NetworkCheck NetworkCheck::gather(const AppController &controller, std::optional<addressprobe::ProbeResult> checked)
{
    NetworkCheck check;
    // Discovery may be absent, and so may the remembered devices below; their parts of the
    // snapshot then keep their default values.
    if (const DeviceDiscovery *discovery = controller.discovery())
        check.discovery = discovery->status();
    // Peers' names as the window and the command line show them everywhere else: without the
    // invisible characters that would let one pass for another.
    for (HeardRecord &heard : check.discovery.heard)
        heard.name = withoutInvisibleFormatting(heard.name);
    // Needs the joined list, so the discovery status has to be copied first.
    check.interfaces = lanInterfaces(check.discovery.joined);
    check.discoveryProblem = controller.networkWarning();
    check.receivePort = controller.httpPort();
    check.defaultReceivePort = static_cast<int>(AppConfig::httpPort());
    if (const RememberedDevices *remembered = controller.rememberedDevices())
        check.remembered = remembered->lastResults();
    for (addressprobe::ProbeResult &result : check.remembered)
        cleanNames(result);
    check.checked = std::move(checked);
    if (check.checked)
        cleanNames(*check.checked);
    // Comes last, because it reads the fields set above, and the names it quotes must have lost
    // their invisible characters by then.
    check.hints = hintsFor(check);
    return check;
}

// Names go in without peerText(): JSON itself writes control characters as escapes.
Json NetworkCheck::toJson() const
{
    Json interfacesJson = Json::array();
    for (const Interface &i : interfaces) {
        interfacesJson.push_back({{"name", toUtf8(i.name)},
                                  {"address", toUtf8(i.address)},
                                  {"netmask", toUtf8(i.netmask)},
                                  {"prefix", i.prefixLength},
                                  {"joined", i.joined}});
    }
    Json heardJson = Json::array();
    for (const HeardRecord &r : discovery.heard) {
        heardJson.push_back({{"id", toUtf8(r.id)},
                             {"name", toUtf8(r.name)},
                             {"address", toUtf8(r.address)},
                             {"at", toUtf8(isoTime(r.at))},
                             {"path", toUtf8(heardPathName(r.path))}});
    }
    // Remembered devices that answered join the heard list under the path "address", next to those
    // heard by discovery. A device found both ways is listed for both.
    for (const addressprobe::ProbeResult &result : remembered) {
        if (result.device) {
            heardJson.push_back({{"id", toUtf8(result.device->id)},
                                 {"name", toUtf8(result.device->name)},
                                 {"address", toUtf8(result.device->address)},
                                 {"at", toUtf8(isoTime(result.device->lastSeen))},
                                 {"path", "address"}});
        }
    }
    Json rememberedJson = Json::array();
    for (const addressprobe::ProbeResult &result : remembered)
        rememberedJson.push_back(probeJson(result));
    Json hintsJson = Json::array();
    for (const Hint &hint : hints)
        hintsJson.push_back({{"code", toUtf8(hint.code)}, {"text", toUtf8(hint.text)}});

    return Json{{"interfaces", interfacesJson},
                {"discovery",
                 {{"running", discovery.running},
                  {"bound", discovery.socketBound},
                  {"port", discovery.port},
                  {"multicast", discovery.multicast},
                  {"group", toUtf8(discovery.group)},
                  {"problem", discoveryProblem ? Json(toUtf8(*discoveryProblem)) : Json(nullptr)}}},
                {"receive_port", receivePort},
                {"heard", heardJson},
                {"remembered", rememberedJson},
                {"check", checked ? probeJson(*checked) : Json(nullptr)},
                {"hints", hintsJson}};
}

QStringList NetworkCheck::toLines() const
{
    QStringList lines;
    lines.append(u"Сети этого компьютера:"_s);
    if (interfaces.isEmpty())
        lines.append(u"  нет ни одной сети с IPv4-адресом"_s);
    for (const Interface &i : interfaces) {
        lines.append(u"  "_s % i.name % u"  "_s % i.address % u'/' % QString::number(i.prefixLength) % u" (маска "_s
                     % i.netmask % u")"_s % (i.joined ? u", группа обнаружения: да"_s : u", группа обнаружения: нет"_s));
    }
    // Three states are told apart: a bound socket with the group, a bound socket without it, where
    // direct datagrams and the sweep remain, and no bound socket at all.
    lines.append(u"Обнаружение: "_s
                 % (discovery.socketBound ? u"порт "_s % QString::number(discovery.port) % u" открыт, "_s
                                              % (discovery.multicast ? u"группа "_s % discovery.group
                                                                     : u"прямые датаграммы и обход подсети"_s)
                                          : u"сокет не открыт"_s));
    lines.append(u"Порт приёма: "_s % QString::number(receivePort));
    lines.append(u"Кого слышно:"_s);
    // "Nobody" is printed only when both lists below are empty; a remembered address that failed
    // still gets its line, with the reason.
    if (discovery.heard.isEmpty() && remembered.isEmpty())
        lines.append(u"  никого"_s);
    for (const HeardRecord &r : discovery.heard) {
        lines.append(u"  «"_s % peerText(r.name) % u"» "_s % r.address % u" — "_s % shownTime(r.at) % u", "_s
                     % shownPath(r.path));
    }
    for (const addressprobe::ProbeResult &result : remembered)
        lines.append(u"  по адресу: "_s % probeLine(result));
    if (checked)
        lines.append(u"Проверка адреса: "_s % probeLine(*checked));
    if (!hints.isEmpty()) {
        lines.append(u"Подсказки:"_s);
        for (const Hint &hint : hints)
            lines.append(u"  • "_s % hint.text);
    }
    return lines;
}

} // namespace quorvel
