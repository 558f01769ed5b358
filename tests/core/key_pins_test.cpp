/*
 * Checks the store of one key fingerprint per device id that KeyPins keeps in a JSON file. The
 * tests prove that something reached the disk by opening a second KeyPins on the same path and
 * asking that one. Each test has its own temporary folder, so every store starts without a file,
 * except in the damaged-file suite, which writes bad content first and then pins one more key to
 * show that the store still works.
 */
#include "core/logging/app_log.h"
#include "core/security/key_pins.h"
#include "support/logged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using quorvel::KeyPin;
using quorvel::KeyPins;
using quorvel::PinCheck;

namespace {

// 64 lowercase hex characters, two times 32, which is the form pin() accepts. keyB has the same
// form, so the two differ in value only.
const QByteArray keyA = QByteArray("a1").repeated(32);
const QByteArray keyB = QByteArray("b2").repeated(32);

class KeyPinsTest : public testing::Test
{
protected:
    void writeFile(const QByteArray &content) const
    {
        // The data folder does not exist yet in a fresh temporary folder, and QFile creates no
        // parent folders.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    QTemporaryDir folder;
    // Must stay below folder: members are initialised in declaration order, and this one is built
    // from it.
    const QString path = folder.filePath(u"data/key-pins.json"_s);
};

TEST_F(KeyPinsTest, ContactsAreMeasuredAgainstThePinAcrossStarts)
{
    {
        KeyPins pins(path);
        EXPECT_EQ(pins.check(u"phone"_s, keyA), PinCheck::firstContact);
        // Still plain as before, because check() only compares; the key is stored by pin() alone.
        EXPECT_EQ(pins.checkPlain(u"phone"_s), PinCheck::plainAsBefore);
        EXPECT_TRUE(pins.pin(u"phone"_s, keyA));
    }
    KeyPins pins(path);
    EXPECT_EQ(pins.check(u"phone"_s, keyA), PinCheck::same);
    EXPECT_EQ(pins.check(u"phone"_s, keyB), PinCheck::changed);
    // A missing key counts as a changed one when the device is pinned, not as a first contact.
    EXPECT_EQ(pins.check(u"phone"_s, QByteArray()), PinCheck::changed);
    EXPECT_EQ(pins.checkPlain(u"phone"_s), PinCheck::downgrade);
    EXPECT_EQ(pins.check(u"laptop"_s, keyA), PinCheck::firstContact);
    EXPECT_EQ(pins.checkPlain(u"laptop"_s), PinCheck::plainAsBefore);

    EXPECT_TRUE(pins.forget(u"phone"_s));
    EXPECT_FALSE(pins.forget(u"phone"_s));
    EXPECT_EQ(KeyPins(path).check(u"phone"_s, keyB), PinCheck::firstContact);
    EXPECT_EQ(KeyPins(path).checkPlain(u"phone"_s), PinCheck::plainAsBefore);
}

TEST_F(KeyPinsTest, WhatTheUserSaidOfAKeyGoesWithIt)
{
    KeyPins pins(path);
    EXPECT_FALSE(pins.markVerified(u"phone"_s));
    EXPECT_FALSE(pins.markTrusted(u"phone"_s));
    ASSERT_TRUE(pins.pin(u"phone"_s, keyA));
    EXPECT_TRUE(pins.markVerified(u"phone"_s));
    EXPECT_TRUE(pins.markTrusted(u"phone"_s));
    EXPECT_EQ(KeyPins(path).pinOf(u"phone"_s), (KeyPin{u"phone"_s, keyA, true, true}));

    // The same key again changes nothing; another key is a key nobody verified.
    ASSERT_TRUE(pins.pin(u"phone"_s, keyA));
    EXPECT_EQ(pins.pinOf(u"phone"_s), (KeyPin{u"phone"_s, keyA, true, true}));
    ASSERT_TRUE(pins.pin(u"phone"_s, keyB));
    EXPECT_EQ(KeyPins(path).pinOf(u"phone"_s), (KeyPin{u"phone"_s, keyB, false, false}));
}

TEST_F(KeyPinsTest, OnlyFingerprintsArePinned)
{
    KeyPins pins(path);
    // Each text breaks the form in one way: empty, 63 characters, upper case, 65 characters, and
    // 64 that are not hex digits.
    for (const QByteArray &text : {QByteArray(), keyA.first(63), keyA.toUpper(), keyA + 'a', QByteArray(64, 'z')})
        EXPECT_FALSE(pins.pin(u"phone"_s, text)) << text.toStdString();
    EXPECT_FALSE(pins.pin(QString(), keyA));
    EXPECT_TRUE(pins.pins().isEmpty());
}

// The window and the command line may run side by side on one file.
TEST_F(KeyPinsTest, AnotherCopysChangesAreKeptAndSeen)
{
    KeyPins window(path);
    KeyPins commandLine(path);
    EXPECT_EQ(window.check(u"phone"_s, keyA), PinCheck::firstContact);
    ASSERT_TRUE(commandLine.pin(u"phone"_s, keyA));
    // The window last looked before the phone was pinned, so its own write must keep that pin
    // instead of replacing the file with what it knew.
    ASSERT_TRUE(window.pin(u"laptop"_s, keyB));
    EXPECT_EQ(commandLine.check(u"laptop"_s, keyB), PinCheck::same);
    EXPECT_EQ(window.check(u"phone"_s, keyA), PinCheck::same);

    ASSERT_TRUE(commandLine.forget(u"laptop"_s));
    EXPECT_EQ(window.check(u"laptop"_s, keyB), PinCheck::firstContact);
    EXPECT_EQ(KeyPins(path).pins().size(), 1);
}

struct Damaged
{
    const char *name;
    QByteArray content;
    qsizetype kept; // pins still read from it
};

class DamagedPinsTest : public KeyPinsTest, public testing::WithParamInterface<Damaged>
{
};

TEST_P(DamagedPinsTest, LoseWhatIsDamagedSayItAndStillWork)
{
    // The log is shared by the whole process; a message left by an earlier test would satisfy the
    // check below.
    quorvel::AppLog::instance().clear();
    writeFile(GetParam().content);
    KeyPins pins(path);
    EXPECT_EQ(pins.pins().size(), GetParam().kept);
    EXPECT_FALSE(quorvel::test::loggedMessages(u"security"_s).isEmpty());

    ASSERT_TRUE(pins.pin(u"tablet"_s, keyA));
    // The new pin joins the survivors: 1 + 1 = 2 for OneBadEntry, 0 + 1 = 1 for NotJson.
    EXPECT_EQ(KeyPins(path).pins().size(), GetParam().kept + 1);
}

const QByteArray goodEntry = R"("laptop": {"fingerprint": ")" + keyB + R"(", "verified": true, "trusted": false})";

// Binary passes its length because its content holds a zero byte, where a plain C string would
// end. The names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedPinsTest,
    testing::Values(Damaged{"NotJson", "{\"devices\": {\"phone\": {\"finger", 0},
                    Damaged{"NotAnObject", "[1, 2]", 0}, Damaged{"NoDevices", "{\"pins\": {}}", 0},
                    Damaged{"Binary", QByteArray("\xff\xfe\x00\x01", 4), 0},
                    Damaged{"OneBadEntry", "{\"devices\": {\"phone\": {\"fingerprint\": \"abc\"}, " + goodEntry + "}}", 1},
                    Damaged{"EntryNotAnObject", "{\"devices\": {\"phone\": 7, " + goodEntry + "}}", 1}),
    [](const testing::TestParamInfo<Damaged> &info) { return std::string(info.param.name); });

} // namespace
