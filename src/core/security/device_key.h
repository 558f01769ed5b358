#pragma once

#include "core/security/fingerprint.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace quorvel {

// This copy's own key pair and self-signed certificate, which it shows to peers over TLS.
//
// Kept in two PEM files of the data folder: the private key readable by the user alone (mode
// 0600 from its creation on Unix; on Windows an owner-only ACL, in the user's own profile),
// the certificate beside it. A start loads them, or makes a new pair when they are missing,
// unreadable, damaged or do not belong together, and says which in the log; peers then see a
// new key. The key is ECDSA P-256 (both of Qt's TLS backends take it, as server and as
// client), the certificate X.509 v3 for TLS server and client use, valid for 20 years, its
// subject a fixed name: peers know this copy by its key's fingerprint, not by a name in it.
class DeviceKey
{
public:
    // What the start found.
    enum class Origin {
        loaded,   // the saved pair
        created,  // nothing saved yet: a first start
        replaced, // a saved pair that could not be used, made anew
        unsaved,  // made for this run only: the folder could not take it (the log says why)
        failed,   // no key at all (the log says why); isNull()
    };

    static constexpr int validityDays = 20 * 365 + 5;
    static const QString subjectName;

    // Never throws: whatever goes wrong leaves a key for this run if one can be made at all.
    static DeviceKey loadOrCreate(const QString &keyFile, const QString &certificateFile);

    bool isNull() const { return m_certificate.isNull() || m_privateKey.isNull(); }
    Origin origin() const { return m_origin; }

    const QSslKey &privateKey() const { return m_privateKey; }
    const QSslCertificate &certificate() const { return m_certificate; }
    // 64 lowercase hexadecimal digits; see fingerprint.h.
    const QByteArray &fingerprint() const { return m_fingerprint; }
    QByteArray shortFingerprint() const { return shortFingerprintOf(m_fingerprint); }

    // TLS 1.2 or later with this key and certificate, asking the peer for its certificate
    // without judging it by a chain (QueryPeer): self-signed keys are checked by their pins, so
    // whoever uses this must compare fingerprintOf(peerCertificate()) with what it expects
    // before anything else goes over the connection.
    QSslConfiguration tlsConfiguration() const;

private:
    QSslKey m_privateKey;
    QSslCertificate m_certificate;
    QByteArray m_fingerprint;
    Origin m_origin = Origin::failed;
};

} // namespace quorvel
