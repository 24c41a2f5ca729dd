#pragma once

// Reads a PNG file one row at a time as 8-bit RGB, so that a scanned page can be copied into
// the PDF without being whole in memory twice. A broken file is an error, never a crash.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace vantel::services::scanner {

class PngRows {
public:
    // Opens `path` and reads its header. Fails for a file that is no PNG, is broken, or is
    // interlaced (whose rows do not come one after the other).
    static std::expected<std::unique_ptr<PngRows>, std::string> open(const std::string& path);
    ~PngRows();
    PngRows(const PngRows&) = delete;
    PngRows& operator=(const PngRows&) = delete;

    [[nodiscard]] std::uint32_t width() const { return width_; }
    [[nodiscard]] std::uint32_t height() const { return height_; }
    // The resolution the file names; 0 when it names none.
    [[nodiscard]] std::uint32_t dpi() const { return dpi_; }

    // The next row: 3 * width bytes, valid until the next call. Fails when the data is broken
    // or ends early.
    std::expected<const std::uint8_t*, std::string> next_row();

    struct Reader; // libpng's state

private:
    PngRows() = default;

    std::unique_ptr<Reader> reader_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t dpi_ = 0;
};

} // namespace vantel::services::scanner
