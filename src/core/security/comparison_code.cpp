#include "core/security/comparison_code.h"

#include "core/security/fingerprint.h"
#include "core/security/openssl_handles.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace quorvel {

QString comparisonCode(QByteArrayView fingerprintA, QByteArrayView fingerprintB)
{
    if (!isFingerprint(fingerprintA) || !isFingerprint(fingerprintB))
        return {};
    QByteArrayView first = fingerprintA;
    QByteArrayView second = fingerprintB;
    if (second < first)
        std::swap(first, second);
    // The label keeps this digest apart from any other made over the same fingerprints.
    const QByteArray digest =
        openssl::sha256(QByteArray("quorvel-send comparison code 1\n") + first.toByteArray() + '\n' + second.toByteArray());
    if (digest.size() < 8)
        return {};
    quint64 number = 0;
    for (int i = 0; i < 8; ++i)
        number = (number << 8) | static_cast<unsigned char>(digest[i]);
    // 2^64 is so much larger than a million that the remainder's slight bias does not matter.
    QString digits = u"%1"_s.arg(qulonglong{number % 1'000'000}, 6, 10, QLatin1Char('0'));
    return digits.insert(3, u' ');
}

} // namespace quorvel
