#include "services/print_watcher.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "framework/app_handle.hpp"
#include "utils/log.hpp"

namespace vantel::services {

namespace {
spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::services::print_watcher");
}
} // namespace

PrintWatcher::PrintWatcher(std::string folder, std::shared_ptr<DetectedPdfChannel> sender)
    : folder_(std::move(folder)), sender_(std::move(sender)) {}

PrintWatcher& PrintWatcher::operator=(PrintWatcher&& other) noexcept {
    if (this != &other) {
        if (sender_) {
            sender_->close();
        }
        folder_ = std::move(other.folder_);
        sender_ = std::move(other.sender_);
    }
    return *this;
}

PrintWatcher::~PrintWatcher() {
    if (sender_) {
        sender_->close();
    }
}

std::expected<PrintWatcher, std::string>
PrintWatcher::start(const std::string& folder, std::shared_ptr<DetectedPdfChannel> sender) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            return std::unexpected(
                fmt::format("Failed to create print folder: {}", error.message()));
        }
    }
    logger().info("Print watcher started: {}", folder);
    return PrintWatcher(folder, std::move(sender));
}

void emit_print_pdf_detected(framework::AppHandle& app, const DetectedPdf& pdf) {
    nlohmann::ordered_json payload;
    payload["name"] = pdf.name;
    payload["path"] = pdf.path;
    payload["size"] = pdf.size;
    payload["detectedAt"] = pdf.detected_at;
    app.emit("print_pdf_detected", payload);
}

} // namespace vantel::services
