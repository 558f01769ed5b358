#include "core/transfer/transfer_security.h"

#include "core/logging/app_log.h"
#include "core/security/comparison_code.h"
#include "core/security/fingerprint.h"
#include "core/util/visible_text.h"

using namespace Qt::StringLiterals;

namespace quorvel {

namespace {

const Log logger(u"security"_s);

} // namespace

protocol::Capabilities TransferSecurity::capabilities() const
{
    protocol::Capabilities capabilities;
    // Every receive server of ours reads pipelined requests, with TLS or without.
    capabilities.pipelinedUploads = true;
    if (isOn())
        capabilities.tlsFingerprint = QString::fromLatin1(shortFingerprintOf(fingerprint));
    return capabilities;
}

QByteArray fingerprintOfExchange(const http::HttpExchange &exchange)
{
    if (!exchange.isEncrypted())
        return {};
    // Asked for every upload: decoding the certificate and its key each time cost the receiver
    // about 100 us of CPU per file. Certificates compare by their own digest, which the TLS
    // library keeps, so a certificate seen before is found without decoding it again.
    struct Known
    {
        QSslCertificate certificate;
        QByteArray fingerprint;
    };
    static QList<Known> recent; // on the loop's thread only, like every request
    constexpr qsizetype remembered = 16;
    const QSslCertificate certificate = exchange.peerCertificate();
    for (const Known &known : std::as_const(recent)) {
        if (known.certificate == certificate)
            return known.fingerprint;
    }
    QByteArray fingerprint = fingerprintOf(certificate);
    if (recent.size() >= remembered)
        recent.removeFirst();
    recent.append(Known{certificate, fingerprint});
    return fingerprint;
}

void notePeerKey(IncomingTransferSession &session, const http::HttpExchange &exchange, const TransferSecurity &security)
{
    if (!security.isOn())
        return;
    const QString shownId = escapeControlCharacters(session.peerId);
    session.peerFingerprint = fingerprintOfExchange(exchange);
    if (session.peerFingerprint.isEmpty()) {
        if (security.pins->checkPlain(session.peerId) == PinCheck::downgrade) {
            session.peerKey = PeerKey::downgrade;
            logger.warning(u"Запрос без шифрования от %1, который раньше шифровал соединение"_s.arg(shownId));
        }
        return;
    }
    session.encryption = Encryption{comparisonCode(security.fingerprint, session.peerFingerprint)};
    switch (security.pins->check(session.peerId, session.peerFingerprint)) {
    case PinCheck::firstContact:
        session.peerKey = PeerKey::firstContact;
        security.pins->pin(session.peerId, session.peerFingerprint);
        logger.info(u"Ключ устройства %1 запомнен: %2"_s.arg(shownId,
                                                          QString::fromLatin1(shortFingerprintOf(session.peerFingerprint))));
        break;
    case PinCheck::same: {
        session.peerKey = PeerKey::known;
        const std::optional<KeyPin> pin = security.pins->pinOf(session.peerId);
        session.trusted = pin && pin->verified && pin->trusted;
        break;
    }
    case PinCheck::changed:
    case PinCheck::plainAsBefore:
    case PinCheck::downgrade:
        session.peerKey = PeerKey::changed;
        logger.warning(u"Устройство %1 предъявило другой ключ: %2"_s.arg(
            shownId, QString::fromLatin1(shortFingerprintOf(session.peerFingerprint))));
        break;
    }
}

} // namespace quorvel
