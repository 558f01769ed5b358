/*
 * Gives the device a lasting identity: an EC P-256 key with a self-signed certificate, kept as two
 * PEM files and handed to Qt for TLS. loadOrCreate() drives it all under a lock file. Saved files
 * go through findSaved() and pairOf(), which check them with OpenSSL, and then through a step that
 * turns them into Qt objects. If either stage fails, makePair() builds a new pair that passes the
 * same checks and is then saved. Failures travel as texts beside an empty result, and only saving
 * throws.
 */
#include "core/security/device_key.h"

#include "core/logging/app_log.h"
#include "core/security/openssl_handles.h"
#include "core/util/durable_file.h"
#include "core/util/message_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <openssl/bn.h>
#include <openssl/x509v3.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace quorvel {

const QString DeviceKey::subjectName = u"Quorvel Send"_s;

namespace {

const Log logger(u"security"_s);

// Long enough for a copy that makes its files while another one starts beside it (the command
// line next to the window); a holder that died frees the lock at once.
constexpr int lockWaitMs = 10'000;

// A pair OpenSSL has checked, with the PEM texts Qt is given.
struct KeyPair
{
    openssl::KeyHandle key;
    openssl::CertificateHandle certificate;
    QByteArray keyPem;
    QByteArray certificatePem;
};

// Both members empty means a first start, which loadOrCreate() records as created; a problem text
// leads to replaced instead, because other devices may know the earlier key.
struct Found
{
    std::optional<KeyPair> pair;
    QString problem; // why the saved files cannot be used; empty when nothing was saved
};

std::optional<QByteArray> readWhole(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    QByteArray content = file.readAll();
    // readAll() returns what it got even when reading breaks off, so only error() tells a partial
    // file from a whole one. An empty file is a success here and fails later as PEM.
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return std::nullopt;
    }
    return content;
}

// The texts are written back from what OpenSSL decoded, so Qt reads exactly what was checked.
std::optional<KeyPair> pairOf(openssl::KeyHandle key, openssl::CertificateHandle certificate, QString &problem)
{
    // Two files can each be sound and still not belong together, for instance after a save that
    // was cut short between them.
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        openssl::takeError({});
        problem = u"ключ не подходит к сертификату"_s;
        return std::nullopt;
    }
    // The parameters are empty after these moves, so the PEM texts must be made from the handles
    // inside pair.
    KeyPair pair{std::move(key), std::move(certificate), {}, {}};
    pair.keyPem = openssl::privateKeyPem(pair.key.get());
    pair.certificatePem = openssl::certificatePem(pair.certificate.get());
    if (pair.keyPem.isEmpty() || pair.certificatePem.isEmpty()) {
        problem = openssl::takeError(u"ключ не записывается в PEM"_s);
        return std::nullopt;
    }
    return pair;
}

Found findSaved(const QString &keyFile, const QString &certificateFile)
{
    const bool keyThere = QFileInfo::exists(keyFile);
    const bool certificateThere = QFileInfo::exists(certificateFile);
    if (!keyThere && !certificateThere)
        return {};
    // One file without the other is a problem, not a first start, so the new pair counts as a
    // replacement and a warning is logged.
    if (!keyThere)
        return {std::nullopt, u"нет файла ключа %1"_s.arg(QDir::toNativeSeparators(keyFile))};
    if (!certificateThere)
        return {std::nullopt, u"нет файла сертификата %1"_s.arg(QDir::toNativeSeparators(certificateFile))};

    QString error;
    const std::optional<QByteArray> keyText = readWhole(keyFile, error);
    if (!keyText)
        return {std::nullopt, u"ключ не прочитан: %1"_s.arg(error)};
    const std::optional<QByteArray> certificateText = readWhole(certificateFile, error);
    if (!certificateText)
        return {std::nullopt, u"сертификат не прочитан: %1"_s.arg(error)};

    openssl::KeyHandle key = openssl::readPrivateKeyPem(*keyText);
    if (!key)
        return {std::nullopt, u"ключ повреждён (%1)"_s.arg(openssl::takeError(u"не PEM"_s))};
    openssl::CertificateHandle certificate = openssl::readCertificatePem(*certificateText);
    if (!certificate)
        return {std::nullopt, u"сертификат повреждён (%1)"_s.arg(openssl::takeError(u"не PEM"_s))};
    Found found;
    found.pair = pairOf(std::move(key), std::move(certificate), found.problem);
    return found;
}

bool addExtension(X509 *certificate, X509V3_CTX *context, int nid, const char *value)
{
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    if (extension == nullptr)
        return false;
    // X509_add_ext stores its own copy, so the extension is freed here whether or not it was
    // added; -1 appends it after those already present.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// BN_to_ASN1_INTEGER writes into the serial the certificate already owns, so only the BIGNUM needs
// freeing, and BN_free accepts null.
bool randomSerial(X509 *certificate)
{
    BIGNUM *number = BN_new();
    // 127 random bits: positive, and within the 20 bytes a serial may take.
    bool done = number != nullptr && BN_rand(number, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1
                && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate)) != nullptr;
    BN_free(number);
    return done;
}

std::optional<KeyPair> makePair(QString &error)
{
    openssl::KeyHandle key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    openssl::CertificateHandle certificate(X509_new());
    if (!key || !certificate) {
        error = openssl::takeError(u"ключ не создан"_s);
        return std::nullopt;
    }
    X509 *x509 = certificate.get();
    const QByteArray subject = DeviceKey::subjectName.toUtf8();
    // This name belongs to the certificate: adding an entry changes the subject in place, and
    // nothing here may free it. It is copied as the issuer only after the entry is in, which makes
    // both names equal as a self-signed certificate needs.
    X509_NAME *name = X509_get_subject_name(x509);
    X509V3_CTX context{};
    // Names the certificate as its own issuer and subject. The "hash" key identifier is computed
    // from the public key found through this context, so X509_set_pubkey must come before that
    // extension. Signing comes last because the signature covers everything set before it.
    X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
    // A day back, so that a peer whose clock is a little behind does not see it as not yet valid.
    const bool built =
        X509_set_version(x509, X509_VERSION_3) == 1 && randomSerial(x509)
        && X509_gmtime_adj(X509_getm_notBefore(x509), -24 * 60 * 60) != nullptr
        && X509_time_adj_ex(X509_getm_notAfter(x509), DeviceKey::validityDays, 0, nullptr) != nullptr
        && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>(subject.constData()),
                                      -1, -1, 0) == 1
        && X509_set_issuer_name(x509, name) == 1 && X509_set_pubkey(x509, key.get()) == 1
        && addExtension(x509, &context, NID_basic_constraints, "critical,CA:FALSE")
        && addExtension(x509, &context, NID_key_usage, "critical,digitalSignature")
        && addExtension(x509, &context, NID_ext_key_usage, "serverAuth,clientAuth")
        && addExtension(x509, &context, NID_subject_key_identifier, "hash")
        && X509_sign(x509, key.get(), EVP_sha256()) > 0;
    // The chain stops at the first step that fails, and no half-built certificate leaves this
    // function.
    if (!built) {
        error = openssl::takeError(u"сертификат не создан"_s);
        return std::nullopt;
    }
    // A new pair takes the same path as a saved one, so its match is checked and its PEM texts are
    // filled in the same way.
    return pairOf(std::move(key), std::move(certificate), error);
}

// The certificate goes first: a crash between the two leaves a new certificate with the old
// key, which the next start sees as a mismatch and makes anew.
void save(const KeyPair &pair, const QString &keyFile, const QString &certificateFile)
{
    replaceFileDurably(certificateFile, certificateFile + u".tmp"_s, pair.certificatePem);
    // Only the key file is narrowed to its owner; the certificate is shown to peers during the
    // handshake anyway.
    replaceFileDurably(keyFile, keyFile + u".tmp"_s, pair.keyPem, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// QSslKey must be told the algorithm when it reads PEM. Opaque stands for a kind not handled here:
// a saved Ed25519 pair can match in OpenSSL, yet it ends up refused and replaced.
QSsl::KeyAlgorithm algorithmOf(const EVP_PKEY *key)
{
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_EC:
        return QSsl::Ec;
    case EVP_PKEY_RSA:
        return QSsl::Rsa;
    default:
        return QSsl::Opaque;
    }
}

} // namespace

DeviceKey DeviceKey::loadOrCreate(const QString &keyFile, const QString &certificateFile)
{
    // The lock file lies in the key's folder, so the folder has to exist before the lock is tried.
    QDir().mkpath(QFileInfo(keyFile).absolutePath());
    // Held until the function returns, over reading, making and saving, so a second copy that
    // waited finds the finished pair and loads it instead of making another.
    QLockFile lock(keyFile + u".lock"_s);
    if (!lock.tryLock(lockWaitMs) && lock.error() == QLockFile::LockFailedError)
        logger.warning(u"Файлы ключа заняты другой копией программы, читаем их без неё"_s);

    DeviceKey result;
    // A pair OpenSSL checked may still be one Qt's TLS backend cannot take.
    const auto take = [&result](const KeyPair &pair, QString &problem) {
        const QSsl::KeyAlgorithm algorithm = algorithmOf(pair.key.get());
        result.m_privateKey =
            algorithm == QSsl::Opaque ? QSslKey() : QSslKey(pair.keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        result.m_certificate = QSslCertificate(pair.certificatePem, QSsl::Pem);
        // Taken from the public key and not from the whole certificate, so a new certificate for
        // the same key keeps the same fingerprint.
        result.m_fingerprint = openssl::fingerprintOfKey(X509_get0_pubkey(pair.certificate.get()));
        if (!result.isNull() && !result.m_fingerprint.isEmpty())
            return true;
        problem = algorithm == QSsl::Opaque ? u"ключ не EC и не RSA"_s : u"TLS в Qt не принимает ключ или сертификат"_s;
        return false;
    };

    Found found = findSaved(keyFile, certificateFile);
    // take() may fill found.problem for a pair OpenSSL had accepted; the code below then treats it
    // like damaged files, with a warning and the origin replaced.
    if (found.pair && take(*found.pair, found.problem)) {
        result.m_origin = Origin::loaded;
        logger.info(u"Ключ устройства загружен: %1"_s.arg(QString::fromLatin1(result.shortFingerprint())));
        return result;
    }
    if (!found.problem.isEmpty())
        logger.warning(u"Сохранённый ключ устройства не годится, создаём новый: устройства, знавшие прежний, "
                       u"увидят смену ключа"_s,
                       found.problem);

    QString error;
    const std::optional<KeyPair> made = makePair(error);
    // Nothing is saved then: a pair kept on disk stays for a run that can use it.
    if (!made || !take(*made, error)) {
        logger.error(u"Ключ устройства не создан — шифрование недоступно"_s, error);
        // A fresh object is returned because take() fills result step by step, and a failed call
        // can leave some of its fields set.
        return DeviceKey();
    }
    result.m_origin = found.problem.isEmpty() ? Origin::created : Origin::replaced;
    // A failed save does not discard the key: it is in memory and serves this run, with the origin
    // unsaved telling the caller that it will not last.
    try {
        save(*made, keyFile, certificateFile);
    } catch (const MessageError &saveError) {
        result.m_origin = Origin::unsaved;
        logger.warning(u"Ключ устройства не сохранён: при следующем запуске он будет другим"_s, saveError.message());
    }
    logger.info(u"Ключ устройства создан: %1"_s.arg(QString::fromLatin1(result.shortFingerprint())));
    return result;
}

QSslConfiguration DeviceKey::tlsConfiguration() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    tls.setLocalCertificate(m_certificate);
    tls.setPrivateKey(m_privateKey);
    // QueryPeer requests the peer's certificate but lets the handshake go on when it does not
    // verify, as a self-signed one does not. A completed handshake therefore says nothing yet
    // about who the peer is.
    tls.setPeerVerifyMode(QSslSocket::QueryPeer);
    return tls;
}

} // namespace quorvel
