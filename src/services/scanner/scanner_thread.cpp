#include "services/scanner/scanner_thread.hpp"

namespace vantel::services::scanner {

ScannerSender::ScannerSender(std::shared_ptr<ScannerChannel> channel)
    : closer_(std::make_shared<Closer>(std::move(channel))) {}

bool ScannerSender::send(ScannerRequest request) const {
    return closer_->channel->send(std::move(request)) == runtime::SendResult::Sent;
}

void run_scanner_thread(std::shared_ptr<ScannerChannel> receiver) {
    while (receiver->recv()) {
        // Requests are served by the scanner module.
    }
}

} // namespace vantel::services::scanner
