#pragma once

#include "core/http/http_connection.h"
#include "core/models/transfer.h"
#include "core/protocol/capabilities.h"
#include "core/security/key_pins.h"

#include <QByteArray>
#include <QSslConfiguration>

namespace quorvel {

// How this copy speaks TLS with copies of ours: its own key and certificate, and the keys
// pinned for the devices it has spoken TLS with. Without a key (none could be made) or pins
// it speaks the plain protocol only, as a peer following it does.
struct TransferSecurity
{
    QSslConfiguration tls;   // this copy's certificate and key
    QByteArray fingerprint;  // of this copy's key
    KeyPins *pins = nullptr; // outlives the services that use it

    bool isOn() const { return pins && !fingerprint.isEmpty(); }
    // What beacons and the information answer announce of it.
    protocol::Capabilities capabilities() const;
};

// The key a transfer request came with, measured against the pins for the id it claims (see
// PeerKey): the first key seen for an id is pinned here. Fills the session's key members.
void notePeerKey(IncomingTransferSession &session, const http::HttpExchange &exchange, const TransferSecurity &security);

// The fingerprint of the key an exchange came with; empty when it came without TLS, or over
// TLS without a certificate.
QByteArray fingerprintOfExchange(const http::HttpExchange &exchange);

} // namespace quorvel
