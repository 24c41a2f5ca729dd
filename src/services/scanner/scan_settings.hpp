#pragma once

// The scan settings: resolution, colour mode and paper size (the last is kept for the user but
// does not change the scan; the page takes the size of the scanned image).

#include <cstdint>
#include <optional>
#include <string>

#include "services/scanner/scanner_device.hpp"
#include "utils/json_decode.hpp"

namespace vantel::services::scanner {

inline constexpr std::uint32_t kDefaultDpi = 300;
inline constexpr std::uint32_t kMinDpi = 50;
inline constexpr std::uint32_t kMaxDpi = 2400;

struct ScanSettings {
    std::uint32_t dpi = kDefaultDpi;
    std::string color_mode = "color";
    std::string paper_size = "letter";
    bool use_feeder = false; // every page of the document feeder, when the device has one
};
inline void read_fields(utils::json_decode::Fields& f, ScanSettings& s) {
    f.with_default("dpi", s.dpi, kDefaultDpi);
    f.with_default("colorMode", s.color_mode, std::string("color"));
    f.with_default("paperSize", s.paper_size, std::string("letter"));
    f.with_default("useFeeder", s.use_feeder, false);
}

inline bool dpi_in_range(std::uint32_t dpi) {
    return dpi >= kMinDpi && dpi <= kMaxDpi;
}

// "bw" and "blackwhite": black and white; "grayscale": grey; anything else: RGB (exact match).
PixelDataType pixel_data_type(const std::string& color_mode);

} // namespace vantel::services::scanner
