#pragma once

// Turns scanned images into a PDF: each image becomes one page whose size follows from its
// pixels and the scan resolution, covered by the image.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace vantel::services::scanner {

// A decoded image as 8-bit RGB, rows packed without padding.
struct RgbImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
    std::uint32_t dpi = 0; // the resolution the image file names; 0 when it names none
};

// Decodes PNG, JPEG, TIFF and the other formats gdk-pixbuf knows, from the content; alpha is
// dropped and grey expanded. Fails with the decoder's error text.
std::expected<RgbImage, std::string> decode_image(const std::vector<std::uint8_t>& bytes);

// A page size in PDF points for `pixels` at `dpi` (single-precision, through millimetres).
float page_points(std::uint32_t pixels, std::uint32_t dpi);

// The PDF titled "Scanned Document", one page per image, as bytes. A page is sized from the
// resolution its image was scanned at, `dpi` (the one asked for) when the image names none.
// Fails with the writer's error text.
std::expected<std::vector<std::uint8_t>, std::string>
build_scan_pdf(const std::vector<RgbImage>& pages, std::uint32_t dpi);

} // namespace vantel::services::scanner
