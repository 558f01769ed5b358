#include "core/security/comparison_code.h"
#include "core/security/device_key.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using quorvel::comparisonCode;
using quorvel::DeviceKey;

namespace {

QByteArray freshFingerprint()
{
    const QTemporaryDir folder;
    return DeviceKey::loadOrCreate(folder.filePath(u"key.pem"_s), folder.filePath(u"cert.pem"_s)).fingerprint();
}

TEST(ComparisonCode, IsTheSameOnBothSidesAndChangesWithEitherKey)
{
    const QByteArray mine = freshFingerprint();
    const QByteArray theirs = freshFingerprint();
    const QByteArray stranger = freshFingerprint();
    ASSERT_FALSE(mine.isEmpty());

    const QString code = comparisonCode(mine, theirs);
    EXPECT_TRUE(QRegularExpression(u"^[0-9]{3} [0-9]{3}$"_s).match(code).hasMatch()) << code.toStdString();
    EXPECT_EQ(comparisonCode(theirs, mine), code);
    // A million codes: another key gives the same one once in a million runs.
    EXPECT_NE(comparisonCode(mine, stranger), code);
    EXPECT_NE(comparisonCode(stranger, theirs), code);
}

// Two copies of different versions, on different systems, must show the same code: these
// values were worked out apart from this code, and change only with a deliberate new derivation.
TEST(ComparisonCode, KeepsItsDerivation)
{
    EXPECT_EQ(comparisonCode(QByteArray(64, 'f'), QByteArray(64, '0')), u"303 506"_s);
    EXPECT_EQ(comparisonCode(QByteArray("3f").repeated(32), QByteArray("a0").repeated(32)), u"195 732"_s);
}

TEST(ComparisonCode, IsEmptyForWhatIsNotAFingerprint)
{
    const QByteArray valid(64, 'a');
    for (const QByteArray &invalid : {QByteArray(), QByteArray(63, 'a'), QByteArray(64, 'A'), QByteArray(64, 'g'),
                                      QByteArray(65, 'a')}) {
        EXPECT_TRUE(comparisonCode(valid, invalid).isEmpty()) << invalid.toStdString();
        EXPECT_TRUE(comparisonCode(invalid, valid).isEmpty()) << invalid.toStdString();
    }
}

} // namespace
