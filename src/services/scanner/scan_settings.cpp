/*
 * Maps the colour mode's text to a pixel type by exact comparison, so "BW" in capitals gives
 * `Rgb`.
 */
#include "services/scanner/scan_settings.hpp"

namespace vantel::services::scanner {

PixelDataType pixel_data_type(const std::string& color_mode) {
    if (color_mode == "bw" || color_mode == "blackwhite") {
        return PixelDataType::BlackWhite;
    }
    if (color_mode == "grayscale") {
        return PixelDataType::Grey;
    }
    return PixelDataType::Rgb;
}

} // namespace vantel::services::scanner
