#include "services/scanner/png_rows.hpp"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <png.h>
#include <system_error>
#include <vector>

namespace vantel::services::scanner {

struct PngRows::Reader {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[200] = {};
    std::vector<std::uint8_t> row;
    std::uint32_t rows_read = 0;

    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() {
        if (png != nullptr) {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

namespace {

constexpr std::size_t kSignatureBytes = 8;

// libpng's error handler: keeps the message and returns to the setjmp of the call under way
// (libpng would abort the process if the handler returned).
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    auto* reader = static_cast<PngRows::Reader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", message);
    png_longjmp(png, 1);
}

void on_png_warning(png_structp /*png*/, png_const_charp /*message*/) {}

struct Header {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int interlace = PNG_INTERLACE_NONE;
    png_uint_32 pixels_per_metre = 0;
    std::size_t row_bytes = 0;
};

// Reads the header and asks for 8-bit RGB rows (palette, grey, 16 bits and alpha converted).
// False, with libpng's message kept, when the file is broken. Only trivial objects live in this
// frame, which libpng's error handler jumps out of.
bool read_header(PngRows::Reader& reader, Header& header) {
    if (setjmp(png_jmpbuf(reader.png))) {
        return false;
    }
    png_init_io(reader.png, reader.file);
    png_set_sig_bytes(reader.png, static_cast<int>(kSignatureBytes));
    png_read_info(reader.png, reader.info);
    header.width = png_get_image_width(reader.png, reader.info);
    header.height = png_get_image_height(reader.png, reader.info);
    header.interlace = png_get_interlace_type(reader.png, reader.info);
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    int unit = 0;
    if (png_get_pHYs(reader.png, reader.info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        header.pixels_per_metre = x;
    }
    png_set_expand(reader.png);
    png_set_strip_16(reader.png);
    png_set_strip_alpha(reader.png);
    png_set_gray_to_rgb(reader.png);
    png_read_update_info(reader.png, reader.info);
    header.row_bytes = png_get_rowbytes(reader.png, reader.info);
    return true;
}

// One row into reader.row; false, with libpng's message kept, when the data is broken.
bool read_row(PngRows::Reader& reader) {
    if (setjmp(png_jmpbuf(reader.png))) {
        return false;
    }
    png_read_row(reader.png, reader.row.data(), nullptr);
    return true;
}

} // namespace

PngRows::~PngRows() = default;

std::expected<std::unique_ptr<PngRows>, std::string> PngRows::open(const std::string& path) {
    auto reader = std::make_unique<Reader>();
    reader->file = std::fopen(path.c_str(), "rbe");
    if (reader->file == nullptr) {
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    }
    png_byte signature[kSignatureBytes] = {};
    if (std::fread(signature, 1, kSignatureBytes, reader->file) != kSignatureBytes ||
        png_sig_cmp(signature, 0, kSignatureBytes) != 0) {
        return std::unexpected(std::string("not a PNG file"));
    }
    reader->png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, reader.get(), on_png_error, on_png_warning);
    if (reader->png != nullptr) {
        reader->info = png_create_info_struct(reader->png);
    }
    if (reader->info == nullptr) {
        return std::unexpected(std::string("out of memory"));
    }
    Header header;
    if (!read_header(*reader, header)) {
        return std::unexpected(std::string(reader->message));
    }
    if (header.interlace != PNG_INTERLACE_NONE) {
        return std::unexpected(std::string("interlaced PNG"));
    }
    if (header.row_bytes != static_cast<std::size_t>(header.width) * 3) {
        return std::unexpected(std::string("unexpected PNG row layout"));
    }
    reader->row.resize(header.row_bytes);
    std::unique_ptr<PngRows> rows(new PngRows());
    rows->reader_ = std::move(reader);
    rows->width_ = header.width;
    rows->height_ = header.height;
    // As gdk-pixbuf reads it: dots per metre to dots per inch, rounded.
    rows->dpi_ = static_cast<std::uint32_t>(header.pixels_per_metre * 25.4 / 1000 + 0.5);
    return rows;
}

std::expected<const std::uint8_t*, std::string> PngRows::next_row() {
    if (reader_->rows_read >= height_) {
        return std::unexpected(std::string("the image has no more rows"));
    }
    if (!read_row(*reader_)) {
        return std::unexpected(std::string(reader_->message));
    }
    ++reader_->rows_read;
    return reader_->row.data();
}

} // namespace vantel::services::scanner
