#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

// Owners for the OpenSSL objects this folder makes, and the reading and writing of PEM text
// through memory, so that no path leaks an object or leaves an error on the thread's queue.
namespace quorvel::openssl {

struct Free
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    void operator()(X509 *certificate) const { X509_free(certificate); }
    void operator()(BIO *bio) const { BIO_free_all(bio); }
};

using KeyHandle = std::unique_ptr<EVP_PKEY, Free>;
using CertificateHandle = std::unique_ptr<X509, Free>;
using BioHandle = std::unique_ptr<BIO, Free>;

// The oldest error OpenSSL queued on this thread, readable, with the queue emptied; or
// fallback when it queued none.
QString takeError(const QString &fallback);

// Nothing for a missing, damaged or password-protected key: a password is never asked for.
KeyHandle readPrivateKeyPem(QByteArrayView pem);
CertificateHandle readCertificatePem(QByteArrayView pem);
CertificateHandle readCertificateDer(QByteArrayView der);

// Empty when OpenSSL fails.
QByteArray privateKeyPem(EVP_PKEY *key);
QByteArray certificatePem(X509 *certificate);

// SHA-256, through OpenSSL.
QByteArray sha256(QByteArrayView bytes);

// The fingerprint of a public key (see fingerprint.h); empty when it cannot be encoded.
QByteArray fingerprintOfKey(const EVP_PKEY *key);

} // namespace quorvel::openssl
