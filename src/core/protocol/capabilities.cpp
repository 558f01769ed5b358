#include "core/protocol/capabilities.h"

namespace quorvel::protocol {

namespace {

bool isShortFingerprint(const std::string &text)
{
    return text.size() == static_cast<size_t>(announcedFingerprintLength)
           && std::all_of(text.cbegin(), text.cend(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

void writeCapabilities(Json &object, const Capabilities &capabilities)
{
    if (capabilities.speaksTls())
        object["tls"] = toUtf8(capabilities.tlsFingerprint);
    if (capabilities.pipelinedUploads)
        object["pipe"] = 1;
}

Capabilities readCapabilities(const Json &object)
{
    Capabilities capabilities;
    const auto tls = object.find("tls");
    if (tls != object.end() && tls->is_string() && isShortFingerprint(tls->get_ref<const std::string &>()))
        capabilities.tlsFingerprint = fromUtf8(tls->get_ref<const std::string &>());
    // Only the first version of it: a later one may ask more of the sender than this copy knows.
    const auto pipe = object.find("pipe");
    capabilities.pipelinedUploads = pipe != object.end() && pipe->is_number_integer() && pipe->get<std::int64_t>() == 1;
    return capabilities;
}

} // namespace quorvel::protocol
