#pragma once

// Print capture as the application shell starts it: the watcher of the print folder and the
// record it hands over for each new PDF. The folder watching itself comes with the print
// capture module; until then a started watcher holds its folder and its channel only.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "framework/runtime/channel.hpp"

namespace vantel::framework {
class AppHandle;
}

namespace vantel::services {

struct DetectedPdf {
    std::string name;
    std::string path;
    std::uint64_t size = 0;
    std::string detected_at; // RFC 3339, UTC
};

using DetectedPdfChannel = runtime::Channel<DetectedPdf>;

// Holds the sending end: dropping the watcher closes the channel.
class PrintWatcher {
public:
    PrintWatcher(PrintWatcher&&) noexcept = default;
    PrintWatcher& operator=(PrintWatcher&& other) noexcept;
    PrintWatcher(const PrintWatcher&) = delete;
    PrintWatcher& operator=(const PrintWatcher&) = delete;
    ~PrintWatcher();

    // Creates the folder when missing ("Failed to create print folder: {}") and starts
    // watching it.
    static std::expected<PrintWatcher, std::string>
    start(const std::string& folder, std::shared_ptr<DetectedPdfChannel> sender);

    [[nodiscard]] const std::string& folder() const { return folder_; }

private:
    PrintWatcher(std::string folder, std::shared_ptr<DetectedPdfChannel> sender);

    std::string folder_;
    std::shared_ptr<DetectedPdfChannel> sender_;
};

// Emits "print_pdf_detected" with {"name","path","size","detectedAt"}.
void emit_print_pdf_detected(framework::AppHandle& app, const DetectedPdf& pdf);

} // namespace vantel::services
