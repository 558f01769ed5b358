#pragma once

#include "netlab/link_options.h"

#include <stdexcept>
#include <string>

// A TAP device made inside a network namespace and read and written by this process, which
// stays where it was: a device keeps the namespace it was made in, and its descriptor stays
// bound to it. The device is not persistent, so it goes when the descriptor closes.
namespace quorvel::lab {

class TapError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TapDevice
{
public:
    // Frames come and go with a virtio-net header; with segmentOffload the kernel may hand
    // over TCP super-frames (TSO), which the other end's device takes as they are.
    TapDevice(const LinkEnd &end, bool segmentOffload);
    ~TapDevice();
    TapDevice(const TapDevice &) = delete;
    TapDevice &operator=(const TapDevice &) = delete;

    int descriptor() const { return m_fd; }
    const std::string &name() const { return m_name; }

private:
    int m_fd = -1;
    std::string m_name;
};

} // namespace quorvel::lab
