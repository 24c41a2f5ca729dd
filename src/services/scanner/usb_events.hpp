#pragma once

// The kernel's device events for USB devices (a scanner plugged in or out), read without
// blocking from its uevent socket. Discovery lists again when one arrives and otherwise polls
// only rarely, so the application at rest does not keep listing.

#include <string_view>

namespace vantel::services::scanner {

class UsbEvents {
public:
    // Opens the event socket; `available()` is false when the system does not allow it.
    UsbEvents();
    ~UsbEvents();
    UsbEvents(const UsbEvents&) = delete;
    UsbEvents& operator=(const UsbEvents&) = delete;

    [[nodiscard]] bool available() const { return socket_ >= 0; }
    // Reads every event that arrived since the last call; true when one added or removed a USB
    // device.
    bool device_changed();

private:
    int socket_ = -1;
};

// Whether one kernel uevent message (NUL-separated "KEY=value" fields) adds or removes a USB
// device.
bool is_usb_device_change(std::string_view message);

} // namespace vantel::services::scanner
