#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSslCertificate>

namespace quorvel {

// A key is named by its fingerprint: SHA-256 of the certificate's SubjectPublicKeyInfo (the
// public key with its algorithm, DER-encoded), in 64 lowercase hexadecimal digits. Naming the
// key rather than the whole certificate keeps the name when only the certificate is remade.
inline constexpr qsizetype fingerprintLength = 64;
inline constexpr qsizetype shortFingerprintLength = 16;

// Empty for a null or undecodable certificate.
QByteArray fingerprintOf(const QSslCertificate &certificate);

// The first 16 digits: what beacons carry and people read.
QByteArray shortFingerprintOf(QByteArrayView fingerprint);

// 64 lowercase hexadecimal digits, exactly.
bool isFingerprint(QByteArrayView text);

} // namespace quorvel
