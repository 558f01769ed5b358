/*
 * Converts a beacon to its JSON datagram and back. Encoding writes the fields as they are, while
 * decoding checks version, id, port and label in turn and builds a beacon only once all of them
 * have passed. Optional members fall back to defaults instead of causing a refusal.
 */
#include "core/discovery/beacon.h"

#include "core/discovery/peer_label.h"
#include "core/util/json_text.h"

using namespace Qt::StringLiterals;

namespace quorvel {

QByteArray Beacon::encode() const
{
    Json object;
    object["v"] = toUtf8(version);
    object["t"] = type == BeaconType::bye ? "bye" : "announce";
    object["id"] = toUtf8(id);
    object["name"] = toUtf8(name);
    object["port"] = port;
    object["os"] = toUtf8(os);
    // Written only when true; decode() reads a missing member as false.
    if (unicast)
        object["u"] = true;
    protocol::writeCapabilities(object, capabilities);
    return toJsonBytes(object);
}

std::optional<Beacon> Beacon::decode(QByteArrayView bytes)
{
    const std::optional<Json> parsed = parseJson(bytes);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json &object = *parsed;

    const auto version = object.find("v");
    // The version must be the string "1"; a number 1 does not match.
    if (version == object.end() || *version != protocolVersion)
        return std::nullopt;

    const auto id = object.find("id");
    if (id == object.end() || !id->is_string() || id->get_ref<const std::string &>().empty())
        return std::nullopt;

    const auto port = object.find("port");
    const std::optional<std::int64_t> portNumber = port == object.end() ? std::nullopt : integerOf(*port);
    // Checked as a 64-bit value, before the cast to int below.
    if (!portNumber || *portNumber < 1 || *portNumber > 65535)
        return std::nullopt;

    const std::optional<PeerLabel> label = readPeerLabel(object);
    if (!label)
        return std::nullopt;

    Beacon beacon;
    const auto type = object.find("t");
    // A missing or unknown type counts as an announcement; only "bye" signs a peer off.
    beacon.type = type != object.end() && *type == "bye" ? BeaconType::bye : BeaconType::announce;
    beacon.id = fromUtf8(id->get_ref<const std::string &>());
    beacon.name = label->name;
    beacon.port = static_cast<int>(*portNumber);
    beacon.os = label->os;
    const auto unicast = object.find("u");
    beacon.unicast = unicast != object.end() && unicast->is_boolean() && unicast->get<bool>();
    beacon.capabilities = protocol::readCapabilities(object);
    return beacon;
}

} // namespace quorvel
