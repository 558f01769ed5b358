// quorvel-send doctor on hosts of a private network, as users run it.

#include "cli/cli_lab.h"
#include "support/qt_printers.h"
#include "support/wait.h"

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;
using quorvel::lab::LabHost;

namespace {

// Drops every multicast and broadcast frame arriving at the host, as client isolation or a
// switch that filters them does, while unicast gets through.
const QString dropBeacons = u"nft 'add table inet quiet; "
                            "add chain inet quiet input { type filter hook input priority 0; }; "
                            "add rule inet quiet input meta pkttype { broadcast, multicast } drop'"_s;

class DoctorTest : public quorvel::test::CliLabTest
{
};

TEST_F(DoctorTest, WithBeaconsDroppedItSaysNothingIsHeardWhileThePeerAnswersByAddress)
{
    LabHost &alpha = receiver();
    alpha.runInside({u"sh"_s, u"-c"_s, dropBeacons});
    const QString script = dropBeacons + u" && exec \"$0\" doctor --json --wait 4 "_s + alpha.address();
    LabHost &beta = run(2, u"Beta"_s, {u"-c"_s, script, QStringLiteral(QUORVEL_SEND_PATH)}, {}, u"/bin/sh"_s);
    EXPECT_EQ(exitCodeOf(beta), 0);

    const std::optional<Json> check = beta.find([](const Json &e) { return e["event"] == "check"; });
    ASSERT_TRUE(check.has_value());
    const Json &report = *check;
    EXPECT_EQ(report["heard"], Json::array()) << report.dump();
    EXPECT_EQ(report["discovery"]["bound"], true);
    EXPECT_EQ(report["receive_port"], 53317);
    EXPECT_EQ(report["check"]["answered"], true);
    EXPECT_EQ(report["check"]["device"]["name"], "Alpha");
    ASSERT_EQ(report["check"]["steps"].size(), 2u);
    EXPECT_EQ(report["check"]["steps"][0]["step"], "соединение");
    bool blocked = false;
    for (const Json &hint : report["hints"])
        blocked = blocked || hint["code"] == "beacons_blocked";
    EXPECT_TRUE(blocked) << report["hints"].dump();

    const QStringList interfaces = [&report] {
        QStringList names;
        for (const Json &i : report["interfaces"])
            names.append(QString::fromStdString(i["name"].get<std::string>() + " " + i["address"].get<std::string>()));
        return names;
    }();
    EXPECT_EQ(interfaces, QStringList{u"eth0 10.232.0.2"_s});
}

TEST_F(DoctorTest, AnAddressThatDoesNotAnswerEndsWithCodeOneAndItsStep)
{
    LabHost &beta = run(2, u"Beta"_s, {u"doctor"_s, u"--json"_s, u"--wait"_s, u"0"_s, u"10.232.0.1:53399"_s});
    EXPECT_EQ(exitCodeOf(beta), 1);
    const std::optional<Json> check = beta.find([](const Json &e) { return e["event"] == "check"; });
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ((*check)["check"]["failure"], "unreachable") << check->dump();
}

} // namespace
