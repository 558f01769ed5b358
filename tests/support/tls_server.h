#pragma once

#include "core/http/http_connection.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QTemporaryDir>

namespace quorvel::test {

// An HTTPS server on 127.0.0.1 with a certificate made for the test run by openssl. Only a
// client given clientConfiguration() trusts it.
class TlsTestServer
{
public:
    explicit TlsTestServer(http::HttpHandler handler);

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QSslConfiguration clientConfiguration() const;

private:
    QTemporaryDir m_dir;
    QSslServer m_server;
    QSslCertificate m_certificate;
    http::HttpHandler m_handler;
};

} // namespace quorvel::test
