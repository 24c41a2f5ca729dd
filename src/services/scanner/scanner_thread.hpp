#pragma once

// The scanner thread as set-up starts it: one thread serving scanner requests from an
// unbounded channel until every sending end is gone. The requests and the device work come
// with the scanner module.

#include <memory>
#include <variant>

#include "framework/runtime/channel.hpp"

namespace vantel::services::scanner {

struct ScannerRequest {
    std::monostate none;
};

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

// The body of the thread "scanner-thread".
void run_scanner_thread(std::shared_ptr<ScannerChannel> receiver);

} // namespace vantel::services::scanner
