#include "netlab/tap_device.h"

#include "netlab/frame_wire_size.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::lab {

namespace {

std::string failure(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// A descriptor closed on every way out of the constructor.
struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Enters the namespace for the lifetime of this object, and returns to the one before.
class InNamespace
{
public:
    explicit InNamespace(const std::string &netns)
    {
        if (m_home.fd < 0)
            throw TapError(failure("cannot open this process's network namespace"));
        const Descriptor target{open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC)};
        if (target.fd < 0)
            throw TapError(failure("no network namespace " + netns + " (ip netns add makes one)"));
        if (setns(target.fd, CLONE_NEWNET) != 0)
            throw TapError(failure("cannot enter the network namespace " + netns));
    }
    ~InNamespace() { setns(m_home.fd, CLONE_NEWNET); }
    InNamespace(const InNamespace &) = delete;
    InNamespace &operator=(const InNamespace &) = delete;

private:
    Descriptor m_home{open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)};
};

} // namespace

TapDevice::TapDevice(const LinkEnd &end, bool segmentOffload)
    : m_name(end.netns + "/" + end.tap)
{
    const InNamespace inside(end.netns);
    Descriptor tun{open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC)};
    if (tun.fd < 0)
        throw TapError(failure("cannot open /dev/net/tun"));
    ifreq request{};
    request.ifr_flags = IFF_TAP | IFF_NO_PI | IFF_VNET_HDR;
    std::strncpy(request.ifr_name, end.tap.c_str(), IFNAMSIZ - 1);
    if (ioctl(tun.fd, TUNSETIFF, &request) != 0)
        throw TapError(failure("cannot make the TAP device " + m_name));
    int headerBytes = static_cast<int>(vnetHeaderBytes);
    if (ioctl(tun.fd, TUNSETVNETHDRSZ, &headerBytes) != 0)
        throw TapError(failure("cannot set the virtio-net header size of " + m_name));
    // Checksums are left to the far end's stack either way (it trusts a frame marked partial,
    // as it does from a veth peer): computing them here would only cost time.
    unsigned offloads = TUN_F_CSUM;
    if (segmentOffload)
        offloads |= TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN;
    if (ioctl(tun.fd, TUNSETOFFLOAD, offloads) != 0)
        throw TapError(failure("cannot set the offloads of " + m_name));
    m_fd = tun.fd;
    tun.fd = -1;
}

TapDevice::~TapDevice()
{
    close(m_fd);
}

} // namespace quorvel::lab
