#include "core/discovery/beacon.h"
#include "core/discovery/info_probe.h"
#include "core/protocol/transfer_protocol.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using quorvel::Beacon;
using quorvel::BeaconType;

namespace {

// Type and unicast keep their defaults, which encode as "announce" and as no "u" member at all.
Beacon officeAnnounce()
{
    Beacon beacon;
    beacon.id = u"3f9c0a1b2c3d4e5f"_s;
    beacon.name = u"Office-PC"_s;
    beacon.port = 53317;
    beacon.os = u"windows"_s;
    return beacon;
}

TEST(Beacon, EncodesMembersInOrderWithoutWhiteSpace)
{
    Beacon beacon = officeAnnounce();
    EXPECT_EQ(beacon.encode(),
              R"({"v":"1","t":"announce","id":"3f9c0a1b2c3d4e5f","name":"Office-PC","port":53317,"os":"windows"})");

    beacon.unicast = true;
    beacon.type = BeaconType::bye;
    // The quotes and the backslash must come out escaped, while the Cyrillic letters stay plain
    // UTF-8.
    beacon.name = u"Офис \"1\"\\"_s;
    EXPECT_EQ(beacon.encode(), QByteArray(R"({"v":"1","t":"bye","id":"3f9c0a1b2c3d4e5f","name":"Офис \"1\"\\",)"
                                          R"("port":53317,"os":"windows","u":true})"));
    EXPECT_EQ(Beacon::decode(beacon.encode()), beacon);
}

TEST(Beacon, DecodeFillsDefaultsAndIgnoresUnknownMembers)
{
    struct Case
    {
        QByteArray json;
        BeaconType type;
        QString id;
        QString name;
        int port;
        QString os;
        bool unicast;
    };
    // Stands in for a name that is missing, null or blank.
    const QString unknown = u"Неизвестное устройство"_s;
    // An unknown "t" counts as announce. An id of one space is accepted, and "os" is kept
    // untrimmed, even when empty, whereas the name is trimmed. Only a JSON true sets unicast: 1
    // and "true" do not.
    const std::vector<Case> cases = {
        {R"({"v":"1","id":"x","port":53317})", BeaconType::announce, u"x"_s, unknown, 53317, u"unknown"_s, false},
        {R"({"v":"1","t":"bye","id":"x","port":1})", BeaconType::bye, u"x"_s, unknown, 1, u"unknown"_s, false},
        {R"({"v":"1","t":"hello","id":" ","name":null,"os":null,"port":65535})", BeaconType::announce, u" "_s,
         unknown, 65535, u"unknown"_s, false},
        {R"({"v":"1","id":"x","name":"  Bob  ","os":" win ","port":2,"u":true,"extra":[1,{}]})", BeaconType::announce,
         u"x"_s, u"Bob"_s, 2, u" win "_s, true},
        {R"({"v":"1","id":"x","name":"   ","os":"","port":2,"u":1})", BeaconType::announce, u"x"_s, unknown, 2,
         u""_s, false},
        {R"({"v":"1","id":"x","port":2,"u":"true"})", BeaconType::announce, u"x"_s, unknown, 2, u"unknown"_s, false},
    };
    for (const Case &c : cases) {
        const std::optional<Beacon> beacon = Beacon::decode(c.json);
        // The checks below dereference the optional, so an empty one has to end the test here.
        ASSERT_TRUE(beacon.has_value()) << c.json.toStdString();
        EXPECT_EQ(beacon->type, c.type);
        EXPECT_EQ(beacon->id, c.id);
        EXPECT_EQ(beacon->name, c.name);
        EXPECT_EQ(beacon->port, c.port);
        EXPECT_EQ(beacon->os, c.os);
        EXPECT_EQ(beacon->unicast, c.unicast) << c.json.toStdString();
    }
}

TEST(Beacon, DecodeRejectsEverythingMalformed)
{
    // The NUL sits in the middle of the text, so the length must come from sizeof, less the
    // terminator; a conversion from a plain char pointer would stop at the NUL.
    static constexpr char withNul[] = "{\"v\":\"1\",\0\"id\":\"x\",\"port\":2}";
    // Nesting this deep could exhaust the stack of a parser that recurses without a limit.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    // The version must be the string "1", and the port an integer from 1 to 65535 written without
    // a fraction, so even 53317.0 fails. A name or os of the wrong type is refused, though null
    // gets the default. Broken UTF-8, a byte order mark, a cut-off object and empty input are
    // refused as well.
    const std::vector<QByteArray> rejected = {
        R"({"v":1,"id":"x","port":53317})",
        R"({"v":"1.0","id":"x","port":53317})",
        R"({"v":" 1","id":"x","port":53317})",
        R"({"id":"x","port":53317})",
        R"({"v":"1","id":"","port":53317})",
        R"({"v":"1","id":5,"port":53317})",
        R"({"v":"1","port":53317})",
        R"({"v":"1","id":"x","port":"53317"})",
        R"({"v":"1","id":"x","port":53317.5})",
        R"({"v":"1","id":"x","port":53317.0})",
        R"({"v":"1","id":"x","port":0})",
        R"({"v":"1","id":"x","port":65536})",
        R"({"v":"1","id":"x","port":-1})",
        R"({"v":"1","id":"x","port":1e400})",
        R"({"v":"1","id":"x","port":184467440737095516160})",
        R"({"v":"1","id":"x","port":2,"name":42})",
        R"({"v":"1","id":"x","port":2,"os":["w"]})",
        R"(["v","1"])",
        R"(53317)",
        R"("beacon")",
        R"({"v":"1","id":"x","port":2)",
        "{\"v\":\"1\",\"id\":\"\xff\",\"port\":2}",
        "{\"v\":\"1\",\"id\":\"\xc3\",\"port\":2}",
        "\xEF\xBB\xBF{\"v\":\"1\",\"id\":\"x\",\"port\":2}",
        "{\"v\":\"1\",\"id\":\"x\",\"port\":2,\"deep\":" + deep + "}",
        "",
        QByteArray::fromRawData(withNul, sizeof withNul - 1),
    };
    // Cutting the text to 80 bytes keeps the deeply nested row from flooding the failure message.
    for (const QByteArray &bytes : rejected)
        EXPECT_EQ(Beacon::decode(bytes), std::nullopt) << bytes.left(80).toStdString();
}

} // namespace

namespace {

// The TLS fingerprint a copy announces travels after the members of the plain protocol, which
// a plain peer reads as it always did; a malformed one counts as none announced.
TEST(Capabilities, TheAnnouncedTlsFingerprintComesLastAndOnlyWellFormedOnesAreRead)
{
    Beacon beacon = officeAnnounce();
    beacon.capabilities.tlsFingerprint = u"0123456789abcdef"_s;
    EXPECT_EQ(beacon.encode(), R"({"v":"1","t":"announce","id":"3f9c0a1b2c3d4e5f","name":"Office-PC","port":53317,)"
                               R"("os":"windows","tls":"0123456789abcdef"})");
    EXPECT_LT(beacon.encode().size(), 512);
    EXPECT_EQ(Beacon::decode(beacon.encode()), beacon);

    const QByteArray info = quorvel::protocol::infoAnswer(u"b1"_s, u"Kitchen"_s, u"linux"_s, beacon.capabilities);
    EXPECT_EQ(info, R"({"id":"b1","name":"Kitchen","version":"1","app":"Quorvel Send","os":"linux","tls":"0123456789abcdef"})");
    EXPECT_EQ(quorvel::infoprobe::parseInfoReply(info, u"self"_s)->capabilities, beacon.capabilities);

    for (const char *tls : {R"("0123456789ABCDEF")", R"("0123456789abcde")", R"("0123456789abcdef0")", "true", "null",
                            R"("0123456789abcdeg")"}) {
        SCOPED_TRACE(tls);
        const QByteArray announced = R"({"v":"1","id":"a","port":1,"tls":)" + QByteArray(tls) + "}";
        const std::optional<Beacon> decoded = Beacon::decode(announced);
        ASSERT_TRUE(decoded.has_value()) << "the beacon itself stays valid";
        EXPECT_FALSE(decoded->capabilities.speaksTls());
    }
}

// Pipelined uploads are announced as the first version of them, after everything else; only
// exactly that version is taken, so that a later one never gets a sender that knows less.
TEST(Capabilities, PipelinedUploadsAreAnnouncedLastAndOnlyTheirFirstVersionIsRead)
{
    Beacon beacon = officeAnnounce();
    beacon.capabilities.tlsFingerprint = u"0123456789abcdef"_s;
    beacon.capabilities.pipelinedUploads = true;
    EXPECT_EQ(beacon.encode(), R"({"v":"1","t":"announce","id":"3f9c0a1b2c3d4e5f","name":"Office-PC","port":53317,)"
                               R"("os":"windows","tls":"0123456789abcdef","pipe":1})");
    EXPECT_EQ(Beacon::decode(beacon.encode()), beacon);
    const QByteArray info = quorvel::protocol::infoAnswer(u"b1"_s, u"Kitchen"_s, u"linux"_s, beacon.capabilities);
    EXPECT_TRUE(quorvel::infoprobe::parseInfoReply(info, u"self"_s)->capabilities.pipelinedUploads);

    for (const char *pipe : {"2", "0", R"("1")", "true", "1.0", "null"}) {
        SCOPED_TRACE(pipe);
        const std::optional<Beacon> decoded =
            Beacon::decode(R"({"v":"1","id":"a","port":1,"pipe":)" + QByteArray(pipe) + "}");
        ASSERT_TRUE(decoded.has_value());
        EXPECT_FALSE(decoded->capabilities.pipelinedUploads);
    }
}

} // namespace
