#pragma once

// The codes the system gives failed socket calls, as discovery's classification reads them:
// errno values, or Winsock's own on Windows (written out: Windows' headers would bring macros
// such as "interface" into every test that includes this).
#if !defined(_WIN32)
#include <cerrno>
#endif

namespace quorvel::test::socket_codes {

#if defined(_WIN32)
inline constexpr int addressInUse = 10048;        // WSAEADDRINUSE
inline constexpr int addressNotAvailable = 10049; // WSAEADDRNOTAVAIL
inline constexpr int networkUnreachable = 10051;  // WSAENETUNREACH
inline constexpr int connectionRefused = 10061;   // WSAECONNREFUSED
inline constexpr int noDevice = 10022;            // WSAEINVAL: Winsock has no "no such device"
#else
inline constexpr int addressInUse = EADDRINUSE;
inline constexpr int addressNotAvailable = EADDRNOTAVAIL;
inline constexpr int networkUnreachable = ENETUNREACH;
inline constexpr int connectionRefused = ECONNREFUSED;
inline constexpr int noDevice = ENODEV;
#endif

} // namespace quorvel::test::socket_codes
