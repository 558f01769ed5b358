#include "core/discovery/beacon.h"

#include "core/util/json_text.h"

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const QString unknownDeviceName = u"Неизвестное устройство"_s;

// A member that may be missing or null, but is a string when present.
// Gives false when it holds anything else.
bool optionalString(const Json &object, const char *key, std::optional<QString> &out)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = fromUtf8(it->get_ref<const std::string &>());
    return true;
}

} // namespace

QByteArray Beacon::encode() const
{
    Json object;
    object["v"] = toUtf8(version);
    object["t"] = type == BeaconType::bye ? "bye" : "announce";
    object["id"] = toUtf8(id);
    object["name"] = toUtf8(name);
    object["port"] = port;
    object["os"] = toUtf8(os);
    if (unicast)
        object["u"] = true;
    return toJsonBytes(object);
}

std::optional<Beacon> Beacon::decode(QByteArrayView bytes)
{
    const std::optional<Json> parsed = parseJson(bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json &object = *parsed;

    const auto version = object.find("v");
    if (version == object.end() || *version != protocolVersion)
        return std::nullopt;

    const auto id = object.find("id");
    if (id == object.end() || !id->is_string() || id->get_ref<const std::string &>().empty())
        return std::nullopt;

    const auto port = object.find("port");
    const std::optional<std::int64_t> portNumber = port == object.end() ? std::nullopt : integerOf(*port);
    if (!portNumber || *portNumber < 1 || *portNumber > 65535)
        return std::nullopt;

    std::optional<QString> name;
    std::optional<QString> os;
    if (!optionalString(object, "name", name) || !optionalString(object, "os", os))
        return std::nullopt;

    Beacon beacon;
    const auto type = object.find("t");
    beacon.type = type != object.end() && *type == "bye" ? BeaconType::bye : BeaconType::announce;
    beacon.id = fromUtf8(id->get_ref<const std::string &>());
    const QString trimmedName = name.value_or(QString()).trimmed();
    beacon.name = trimmedName.isEmpty() ? unknownDeviceName : trimmedName;
    beacon.port = static_cast<int>(*portNumber);
    beacon.os = os.value_or(u"unknown"_s);
    const auto unicast = object.find("u");
    beacon.unicast = unicast != object.end() && unicast->is_boolean() && unicast->get<bool>();
    return beacon;
}

} // namespace quorvel
