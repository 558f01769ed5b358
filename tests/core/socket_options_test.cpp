#include "core/discovery/socket_error.h"

#include "support/qt_printers.h"

#include <QNetworkInterface>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Discovery joins the group on each LAN interface by the index the interface list gives;
// loopback stands in for one here, so nothing leaves the machine.
TEST(SocketOptions, JoinsTheGroupOnTheInterfaceItsIndexNames)
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    const auto loopback = std::find_if(interfaces.begin(), interfaces.end(), [](const QNetworkInterface &interface) {
        return interface.flags().testFlag(QNetworkInterface::IsLoopBack)
               && interface.flags().testFlag(QNetworkInterface::IsUp);
    });
    ASSERT_NE(loopback, interfaces.end());
    QUdpSocket socket;
    ASSERT_TRUE(socket.bind(QHostAddress::AnyIPv4, 0));

    const std::optional<quorvel::SocketError> error =
        quorvel::joinMulticastGroup(socket.socketDescriptor(), QHostAddress(u"239.255.60.60"_s), loopback->index());

    EXPECT_FALSE(error) << error->toString().toStdString();
}

} // namespace
