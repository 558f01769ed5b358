#pragma once

#include "core/util/json_text.h"

#include <QString>

namespace quorvel::protocol {

// What two copies of this program speak beyond the plain protocol, all in one place. Each is
// announced by a member of the beacon and of the information answer that peers of the plain
// protocol ignore, and used only with a peer that announced it; with any other peer everything
// stays plain.
//
//   "tls": "<16 hex digits>"   the receive port also serves TLS, with the key whose fingerprint
//                              (SHA-256 of its public key) begins with these digits; a sender
//                              that knows it speaks TLS to it and presents its own key
//   "pipe": 1                  uploads may follow one another on a connection without each
//                              waiting for its answer: the answers come in the order of the
//                              requests (HTTP/1.1 pipelining), and a sender that knows it keeps
//                              many small files in flight on each connection
struct Capabilities
{
    // Empty for a peer that speaks plain HTTP only.
    QString tlsFingerprint;
    bool pipelinedUploads = false;

    bool speaksTls() const { return !tlsFingerprint.isEmpty(); }

    friend bool operator==(const Capabilities &, const Capabilities &) = default;
};

// Digits of a fingerprint announced: its short form.
inline constexpr qsizetype announcedFingerprintLength = 16;

// Adds the members for what this copy speaks.
void writeCapabilities(Json &object, const Capabilities &capabilities);
// What a peer announced; a member that is malformed counts as not announced.
Capabilities readCapabilities(const Json &object);

} // namespace quorvel::protocol
