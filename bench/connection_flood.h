#pragma once

#include <QtGlobal>

#include <chrono>
#include <vector>

namespace quorvel::bench {

// Many idle TCP connections to one port of 127.0.0.1, from the loopback addresses
// 127.0.0.FIRST onwards in turn. Plain system calls on purpose: thousands of Qt sockets in the
// measuring process would slow its own event loop and blur what it measures.
class ConnectionFlood
{
public:
    ConnectionFlood(quint16 port, int firstHost, int addresses);
    ~ConnectionFlood();
    ConnectionFlood(const ConnectionFlood &) = delete;
    ConnectionFlood &operator=(const ConnectionFlood &) = delete;

    // Opens count connections, 25 every 10 ms, each sending one GET /api/info when
    // asked (its answer is left unread); gives how many were established within limit.
    int open(int count, bool sendGet, std::chrono::milliseconds limit);
    // Of the established connections, those the server has not closed.
    int stillOpen();
    void closeAll();

private:
    quint16 m_port;
    int m_firstHost;
    int m_addresses;
    std::vector<int> m_sockets; // established
};

} // namespace quorvel::bench
