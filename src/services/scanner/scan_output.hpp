#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace vantel::services::scanner {

// The outcome of a scan: the PDF written to the scans folder.
struct ScanOutput {
    std::string file_path;
    std::string file_name;
    std::uint64_t file_size = 0;
    std::uint32_t page_count = 0;
};

inline nlohmann::ordered_json to_json(const ScanOutput& output) {
    return nlohmann::ordered_json{{"filePath", output.file_path},
                                  {"fileName", output.file_name},
                                  {"fileSize", output.file_size},
                                  {"pageCount", output.page_count}};
}

} // namespace vantel::services::scanner
