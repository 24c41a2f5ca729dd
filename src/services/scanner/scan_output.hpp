#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vantel::services::scanner {

// The outcome of a scan: the PDF written to the scans folder.
struct ScanOutput {
    std::string file_path;
    std::string file_name;
    std::uint64_t file_size = 0;
    std::uint32_t page_count = 0;
    // The colour mode the device scanned in ("bw", "grayscale", "color"), when it is not the
    // one asked for (the device lacks that mode).
    std::optional<std::string> used_color_mode;
    // Why a batch holds fewer pages than the device was asked for (a later page failed or timed
    // out); the pages before it are in the PDF.
    std::optional<std::string> stopped_by;
};

// The keys "usedColorMode" and "stoppedBy" are present only when set.
inline nlohmann::ordered_json to_json(const ScanOutput& output) {
    nlohmann::ordered_json json{{"filePath", output.file_path},
                                {"fileName", output.file_name},
                                {"fileSize", output.file_size},
                                {"pageCount", output.page_count}};
    if (output.used_color_mode) {
        json["usedColorMode"] = *output.used_color_mode;
    }
    if (output.stopped_by) {
        json["stoppedBy"] = *output.stopped_by;
    }
    return json;
}

} // namespace vantel::services::scanner
