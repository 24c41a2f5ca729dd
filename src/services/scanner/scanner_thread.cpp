/*
 * Runs the request loop that owns the scanner backend, and the blocking calls other threads use to
 * reach it. A caller packs a reply sender into a request, queues it and waits on the reply
 * channel. The loop takes requests in turn, pumps the backend while idle, and during a scan hands
 * out a callback that keeps answering list requests. It ends once the request channel is closed
 * and no scan set aside is left.
 */
#include "services/scanner/scanner_thread.hpp"

#include <deque>

#include "services/scanner/scan_session_state.hpp"
#include "services/scanner/scanner_log.hpp"
#include "services/scanner/scanner_quit.hpp"

namespace vantel::services::scanner {

namespace {

// Makes a one-slot reply channel, lets `build` wrap its sending half in a request, and blocks
// until the answer arrives. A request destroyed unanswered closes the channel through its last
// ReplySender, so recv comes back empty and the caller gets an error instead of waiting forever.
template <class T, class Build>
std::expected<T, std::string> exchange(const ScannerSender& sender, Build build) {
    auto reply = runtime::Channel<std::expected<T, std::string>>::bounded(1);
    if (!sender.send(build(ReplySender<T>(reply)))) {
        return std::unexpected(std::string("Scanner thread disconnected"));
    }
    auto answer = reply->recv();
    if (!answer) {
        return std::unexpected(std::string("Scanner thread dropped reply channel"));
    }
    return std::move(*answer);
}

std::chrono::duration<double> seconds(double s) {
    return std::chrono::duration<double>(s);
}

} // namespace

ScannerSender::ScannerSender(std::shared_ptr<ScannerChannel> channel)
    : closer_(std::make_shared<Closer>(std::move(channel))) {}

bool ScannerSender::send(ScannerRequest request) const {
    return closer_->channel->send(std::move(request)) == runtime::SendResult::Sent;
}

std::expected<std::vector<ScannerDevice>, std::string>
request_devices(const ScannerSender& sender) {
    return exchange<std::vector<ScannerDevice>>(
        sender, [](ReplySender<std::vector<ScannerDevice>> reply) {
            return ScannerRequest{ListDevices{std::move(reply)}};
        });
}

std::expected<ScanOutput, std::string> request_scan(const ScannerSender& sender,
                                                    std::string device_id, ScanSettings settings,
                                                    std::filesystem::path output_dir) {
    // Capturing by reference and moving out of the arguments is sound because exchange calls the
    // builder once, before it returns.
    return exchange<ScanOutput>(sender, [&](ReplySender<ScanOutput> reply) {
        return ScannerRequest{Scan{std::move(device_id), std::move(settings), std::move(output_dir),
                                   std::move(reply)}};
    });
}

std::vector<ScannerDevice> list_devices(ScannerBackend& backend) {
    const auto devices = backend.devices();
    // A failed listing looks the same to the caller as one that found no scanners: an empty list.
    if (!devices) {
        return {};
    }
    std::vector<ScannerDevice> listed;
    for (const auto& device : *devices) {
        // A missing id and an empty one are treated alike, since a scan request names its device
        // by this id.
        const auto id = device.id.value_or("");
        if (id.empty()) {
            continue;
        }
        listed.push_back({id, device.name.value_or("Unknown Scanner")});
    }
    scanner_logger().info("Found {} scanner device(s)", listed.size());
    return listed;
}

void run_scanner_thread(std::shared_ptr<ScannerChannel> receiver, DeviceLister list_devices,
                        const std::filesystem::path& scans_dir) {
    // Leftovers go before the backend exists, so no page of a scan started here can be swept up.
    if (!scans_dir.empty()) {
        remove_scan_pages(scans_dir);
        note_scan_folder(scans_dir);
    }
    auto backend =
        list_devices ? make_system_backend(std::move(list_devices)) : make_system_backend();
    run_scanner_thread(std::move(receiver), std::move(backend), ScanTimings{});
}

void run_scanner_thread(std::shared_ptr<ScannerChannel> receiver,
                        std::unique_ptr<ScannerBackend> backend, const ScanTimings& timings) {
    scanner_logger().info("Scanner thread started");
    // The backend is given this local object by reference, so browsing has to be stopped before
    // the function returns.
    LoggingBrowserDelegate browser_delegate;
    ScanSessionState session_state;
    backend->start_browsing(browser_delegate);
    backend->pump(seconds(timings.discovery));
    scanner_logger().info("Initial scanner discovery complete");

    // Scans asked for while one runs wait their turn; the device list is answered at once.
    std::deque<Scan> waiting_scans;
    // Empties the channel without blocking. Lists are answered on the spot, and scans are set
    // aside in arrival order, because a second scan cannot start inside the one that is calling
    // this.
    const auto answer_lists = [&] {
        while (auto request = receiver->try_recv()) {
            if (auto* list = std::get_if<ListDevices>(&*request)) {
                list->reply.send(list_devices(*backend));
            } else {
                waiting_scans.push_back(std::move(std::get<Scan>(*request)));
            }
        }
    };
    for (;;) {
        std::optional<ScannerRequest> request;
        if (!waiting_scans.empty()) {
            // Scans set aside are older than anything still in the channel, so they go first.
            request.emplace(std::move(waiting_scans.front()));
            waiting_scans.pop_front();
        } else {
            // At rest the thread sleeps until a request comes or the idle step ends.
            backend->pump(seconds(0));
            request =
                receiver->recv_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    seconds(timings.idle_step)));
        }
        if (!request) {
            // An empty result means either that the idle step ran out or that the channel closed;
            // only the latter ends the loop. Scans set aside never get here, so they still run
            // after the last sender has gone.
            if (receiver->closed()) {
                break;
            }
            continue;
        }
        if (auto* list = std::get_if<ListDevices>(&*request)) {
            list->reply.send(list_devices(*backend));
        } else {
            auto& scan = std::get<Scan>(*request);
            // `scan` refers to the local request, not to an element of waiting_scans, so
            // answer_lists may grow the deque while the scan runs.
            scan.reply.send(handle_scan(*backend, session_state, scan.device_id, scan.settings,
                                        scan.output_dir, timings, answer_lists));
        }
    }
    scanner_logger().info("Scanner thread: channel disconnected, exiting");
    // Anything still queued is dropped, which its sender sees as a dropped reply.
    receiver->close();
    while (receiver->try_recv()) {
    }
    backend->stop_browsing();
    scanner_logger().info("Scanner thread exited");
}

} // namespace vantel::services::scanner
