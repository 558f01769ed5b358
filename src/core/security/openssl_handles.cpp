/*
 * Wraps OpenSSL's C calls so that callers exchange Qt byte arrays and owning handles, and see a
 * failure as a null handle or an empty array. PEM passes through memory BIOs, while DER is decoded
 * straight from the bytes. The error queue belongs to the thread, so takeError() has to run on the
 * one where the call failed.
 */
#include "core/security/openssl_handles.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

using namespace Qt::StringLiterals;

namespace quorvel::openssl {

namespace {

// Without a callback OpenSSL would ask for a password on the terminal.
int refusePassword(char *, int, int, void *)
{
    return -1;
}

BioHandle readingBio(QByteArrayView bytes)
{
    // The length parameter is an int, and a negative one makes OpenSSL look for a terminating zero
    // instead.
    if (bytes.size() > INT_MAX)
        return nullptr;
    // The BIO reads the caller's bytes in place, so they must outlive it.
    return BioHandle(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

QByteArray contentOf(BIO *bio)
{
    BUF_MEM *buffer = nullptr;
    BIO_get_mem_ptr(bio, &buffer);
    if (buffer == nullptr)
        return {};
    // Copied, because the buffer is freed with the BIO.
    return QByteArray(buffer->data, static_cast<qsizetype>(buffer->length));
}

} // namespace

QString takeError(const QString &fallback)
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return fallback;
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

KeyHandle readPrivateKeyPem(QByteArrayView pem)
{
    const BioHandle bio = readingBio(pem);
    if (!bio)
        return nullptr;
    return KeyHandle(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassword, nullptr));
}

CertificateHandle readCertificatePem(QByteArrayView pem)
{
    const BioHandle bio = readingBio(pem);
    if (!bio)
        return nullptr;
    return CertificateHandle(PEM_read_bio_X509(bio.get(), nullptr, refusePassword, nullptr));
}

CertificateHandle readCertificateDer(QByteArrayView der)
{
    if (der.size() > LONG_MAX)
        return nullptr;
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.data());
    // d2i_X509 moves the pointer it is given, so bytes keeps the start. With 900 bytes of
    // certificate and 3 more behind it, end stops at 900 of 903 and the input is refused.
    const unsigned char *end = bytes;
    CertificateHandle certificate(d2i_X509(nullptr, &end, static_cast<long>(der.size())));
    // Bytes after the certificate are not part of it: such input is not one certificate.
    if (certificate && end != bytes + der.size())
        return nullptr;
    return certificate;
}

QByteArray privateKeyPem(EVP_PKEY *key)
{
    const BioHandle bio(BIO_new(BIO_s_mem()));
    // No cipher is passed, so the key is written unencrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return contentOf(bio.get());
}

QByteArray certificatePem(X509 *certificate)
{
    const BioHandle bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return {};
    return contentOf(bio.get());
}

QByteArray sha256(QByteArrayView bytes)
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), static_cast<size_t>(bytes.size()), reinterpret_cast<unsigned char *>(digest.data()),
                   &length, EVP_sha256(), nullptr) != 1)
        return {};
    digest.resize(length);
    return digest;
}

QByteArray fingerprintOfKey(const EVP_PKEY *key)
{
    if (key == nullptr)
        return {};
    // Starting from null makes i2d_PUBKEY allocate the buffer, which is freed only after hashing
    // because the view does not copy it.
    unsigned char *der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0)
        return {};
    const QByteArray digest = sha256(QByteArrayView(der, length));
    OPENSSL_free(der);
    return digest.toHex();
}

} // namespace quorvel::openssl
