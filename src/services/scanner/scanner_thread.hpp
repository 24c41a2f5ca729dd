#pragma once

// The scanner thread: the only thread that drives the scanner device layer. It keeps a device
// browser running for the life of the process, pumps the backend so that device reports are
// delivered on this thread, and serves requests from an unbounded channel one at a time until
// every sending end is gone. Each request carries a one-shot reply.

#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "runtime/channel.hpp"
#include "services/scanner/scan_handler.hpp"
#include "services/scanner/scan_output.hpp"
#include "services/scanner/scan_settings.hpp"
#include "services/scanner/scanner_device.hpp"

namespace vantel::services::scanner {

struct ScannerDevice {
    std::string id;
    std::string name;
};
inline nlohmann::ordered_json to_json(const ScannerDevice& device) {
    return nlohmann::ordered_json{{"id", device.id}, {"name", device.name}};
}

// The sending half of a one-shot reply. Dropping it without sending closes the reply, which the
// waiting side sees as a dropped reply.
template <class T> class ReplySender {
public:
    using Value = std::expected<T, std::string>;
    explicit ReplySender(std::shared_ptr<runtime::Channel<Value>> channel)
        : closer_(std::make_shared<Closer>(std::move(channel))) {}
    // A reply whose receiver has gone is discarded.
    void send(Value value) const { (void)closer_->channel->try_send(std::move(value)); }

private:
    struct Closer {
        std::shared_ptr<runtime::Channel<Value>> channel;
        explicit Closer(std::shared_ptr<runtime::Channel<Value>> c) : channel(std::move(c)) {}
        Closer(const Closer&) = delete;
        Closer& operator=(const Closer&) = delete;
        ~Closer() { channel->close(); }
    };
    std::shared_ptr<Closer> closer_;
};

struct ListDevices {
    ReplySender<std::vector<ScannerDevice>> reply;
};
struct Scan {
    std::string device_id;
    ScanSettings settings;
    std::filesystem::path output_dir;
    ReplySender<ScanOutput> reply;
};
using ScannerRequest = std::variant<ListDevices, Scan>;

using ScannerChannel = runtime::Channel<ScannerRequest>;

// The sending end kept in AppState. The channel closes when the last copy goes, which ends the
// scanner thread.
class ScannerSender {
public:
    explicit ScannerSender(std::shared_ptr<ScannerChannel> channel);
    [[nodiscard]] bool send(ScannerRequest request) const;

private:
    struct Closer {
        std::shared_ptr<ScannerChannel> channel;
        explicit Closer(std::shared_ptr<ScannerChannel> c) : channel(std::move(c)) {}
        Closer(const Closer&) = delete;
        Closer& operator=(const Closer&) = delete;
        ~Closer() { channel->close(); }
    };
    std::shared_ptr<Closer> closer_;
};

// Sends a list request and waits for its reply, without a time limit.
std::expected<std::vector<ScannerDevice>, std::string> request_devices(const ScannerSender& sender);
// Sends a scan request and waits for its reply; the scan's own waits bound it.
std::expected<ScanOutput, std::string> request_scan(const ScannerSender& sender,
                                                    std::string device_id, ScanSettings settings,
                                                    std::filesystem::path output_dir);

// The device list: devices without an id are left out, a missing name reads "Unknown Scanner".
std::vector<ScannerDevice> list_devices(ScannerBackend& backend);

// The body of the thread "scanner-thread", over the system's backend; devices are listed by
// `list_devices`, or in this process without one. The page files an earlier run left in
// `scans_dir` (when given) are removed first.
void run_scanner_thread(std::shared_ptr<ScannerChannel> receiver, DeviceLister list_devices = {},
                        const std::filesystem::path& scans_dir = {});
// The same over a given backend and timings.
void run_scanner_thread(std::shared_ptr<ScannerChannel> receiver,
                        std::unique_ptr<ScannerBackend> backend, const ScanTimings& timings);

} // namespace vantel::services::scanner
