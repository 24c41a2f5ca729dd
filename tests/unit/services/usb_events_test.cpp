/*
 * Table test for the check that tells whether a kernel uevent matters to device discovery. A
 * message is a header followed by NUL-separated KEY=value fields, so the texts carry the s suffix:
 * as plain C strings they would end at the first NUL.
 */
#include "services/scanner/usb_events.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantel::services::scanner {
namespace {

using namespace std::string_literals;

// Only a USB device that comes or goes makes discovery list again.
TEST(UsbEvents, OnlyAUsbDeviceAddedOrRemovedCounts) {
    const struct {
        // One message leaves out the final NUL, so a last field must also be recognised when the
        // text simply ends.
        std::string message;
        bool counts;
    } cases[] = {
        {"add@/devices/pci0000:00/usb1/1-2\0ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s,
         true},
        {"remove@/devices/usb1/1-2\0ACTION=remove\0SUBSYSTEM=usb\0DEVTYPE=usb_device"s, true},
        {"add@/devices/usb1/1-2/1-2:1.0\0ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_interface\0"s,
         false},
        {"change@/devices/usb1/1-2\0ACTION=change\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s, false},
        {"add@/devices/virtual/net/veth0\0ACTION=add\0SUBSYSTEM=net\0"s, false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_usb_device_change(c.message), c.counts) << c.message;
    }
}

} // namespace
} // namespace vantel::services::scanner
