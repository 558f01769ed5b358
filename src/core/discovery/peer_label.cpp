#include "core/discovery/peer_label.h"

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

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

std::optional<PeerLabel> readPeerLabel(const Json &object)
{
    std::optional<QString> name;
    std::optional<QString> os;
    if (!optionalString(object, "name", name) || !optionalString(object, "os", os))
        return std::nullopt;
    const QString trimmedName = name.value_or(QString()).trimmed();
    return PeerLabel{trimmedName.isEmpty() ? u"Неизвестное устройство"_s : trimmedName, os.value_or(u"unknown"_s)};
}

} // namespace quorvel
