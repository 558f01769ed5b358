#pragma once

#include <QByteArrayView>
#include <QString>

namespace quorvel {

// The code two people compare to know that each side holds the other's real key: six digits
// shown as two groups, "123 456", the same on both sides whichever side computes it.
//
// It is short enough to read aloud, which also bounds what it proves: someone in the middle
// who can try about a million keys of their own ahead of a first contact can make the two
// sides' codes agree. The full fingerprints do not have that weakness.
//
// An empty text when either fingerprint is not one (see isFingerprint).
QString comparisonCode(QByteArrayView fingerprintA, QByteArrayView fingerprintB);

} // namespace quorvel
