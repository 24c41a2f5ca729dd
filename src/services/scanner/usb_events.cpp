/*
 * Listens on a non-blocking netlink socket for the kernel's device events and reports whether a
 * USB device came or went. The constructor leaves the socket at -1 when it cannot be opened or
 * bound, and device_changed then returns false at once.
 */
#include "services/scanner/usb_events.hpp"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace vantel::services::scanner {

namespace {

constexpr unsigned kKernelEvents = 1; // the kernel's uevent multicast group

} // namespace

// All three conditions must hold within one message, in any field order. "ACTION=add",
// "SUBSYSTEM=usb" and "DEVTYPE=usb_device" together match; with "DEVTYPE=usb_interface" instead
// they do not, so the interfaces of one device raise no extra changes.
bool is_usb_device_change(std::string_view message) {
    bool usb = false;
    bool device = false;
    bool change = false;
    while (!message.empty()) {
        const auto end = message.find('\0');
        const auto field = message.substr(0, end);
        usb = usb || field == "SUBSYSTEM=usb";
        device = device || field == "DEVTYPE=usb_device";
        change = change || field == "ACTION=add" || field == "ACTION=remove";
        if (end == std::string_view::npos) {
            break;
        }
        message.remove_prefix(end + 1);
    }
    return usb && device && change;
}

UsbEvents::UsbEvents() {
    const int fd =
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0) {
        return;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kKernelEvents;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    socket_ = fd;
}

UsbEvents::~UsbEvents() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

bool UsbEvents::device_changed() {
    bool changed = false;
    std::array<char, 8192> buffer{};
    while (socket_ >= 0) {
        const auto got = ::recv(socket_, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            break; // nothing more for now (or the socket failed: the slow poll remains)
        }
        // After the first match later messages are still received, to empty the socket, but no
        // longer parsed.
        changed = changed || is_usb_device_change(
                                 std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    return changed;
}

} // namespace vantel::services::scanner
