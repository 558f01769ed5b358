#pragma once

#include "core/http/http_connection.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QTemporaryDir>

#include <optional>

namespace quorvel::test {

// An HTTPS server on 127.0.0.1 with a certificate made for the test run by openssl. Only a
// client given clientConfiguration() trusts it.
class TlsTestServer
{
public:
    explicit TlsTestServer(http::HttpHandler handler);

    bool isListening() const { return m_server.isListening(); }
    // Why it cannot serve here, or nothing: its certificate comes from openssl, which a
    // Windows machine seldom has.
    std::optional<QString> unavailableReason() const;
    quint16 port() const { return m_server.serverPort(); }
    QSslConfiguration clientConfiguration() const;

private:
    QTemporaryDir m_dir;
    QSslServer m_server;
    QSslCertificate m_certificate;
    http::HttpHandler m_handler;
};

} // namespace quorvel::test
