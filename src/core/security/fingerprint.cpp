/*
 * Names a key by decoding its certificate's DER form and hashing the public key inside, and
 * shortens or checks such names as plain text.
 */
#include "core/security/fingerprint.h"

#include "core/security/openssl_handles.h"

#include <algorithm>

namespace quorvel {

QByteArray fingerprintOf(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return {};
    const openssl::CertificateHandle decoded = openssl::readCertificateDer(certificate.toDer());
    if (!decoded)
        return {};
    return openssl::fingerprintOfKey(X509_get0_pubkey(decoded.get()));
}

QByteArray shortFingerprintOf(QByteArrayView fingerprint)
{
    // The smaller length keeps first() in range: 64 digits give 16, and 10 come back whole.
    return fingerprint.first(std::min(fingerprint.size(), shortFingerprintLength)).toByteArray();
}

bool isFingerprint(QByteArrayView text)
{
    return text.size() == fingerprintLength && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace quorvel
