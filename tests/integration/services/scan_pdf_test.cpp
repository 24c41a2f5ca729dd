// The PDF of a scan, put together from page files: the pixels each page carries into the PDF
// whatever kind of PNG (or other image) its file holds, and the errors of a page file that is
// missing, no image, or broken in its pixel data (found only while the PDF is written).

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>
#include <unistd.h>

#include "integration/database/store_fixture.hpp"
#include "integration/services/pdf_images.hpp"
#include "services/scanner/scan_files.hpp"
#include "services/scanner/scan_pdf.hpp"

namespace vantel::services::scanner {
namespace {

namespace fs = std::filesystem;
using database::testing::TempDir;
using testing::pdf_images;

// The 8-bit RGB value of pixel (x, y) of every test image.
std::array<std::uint8_t, 3> pattern(std::uint32_t x, std::uint32_t y) {
    // The casts keep the low 8 bits: at (36, 22) red is 36 * 7 + 22 = 274, stored as 18, with
    // green 110 and blue 50. The three formulas differ, so swapped channels or shifted rows show
    // up as mismatches.
    return {static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(y * 5),
            static_cast<std::uint8_t>(x ^ y)};
}

// Writes a PNG of the pattern with libpng: `color_type` and `bit_depth` as PNG names them
// (grey takes the red value; alpha is opaque); Adam7 when `interlaced`.
void write_png(const fs::path& path, std::uint32_t width, std::uint32_t height, int color_type,
               int bit_depth, bool interlaced) {
    FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, bit_depth, color_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Read back from the header just set, so it has to follow `png_set_IHDR`: 1 for grey, 3 for
    // RGB, 4 with alpha.
    const int channels = png_get_channels(png, info);
    // Works for depths of 8 and 16 only; a smaller depth would give 0 bytes and empty rows.
    const int bytes = bit_depth / 8;
    std::vector<std::vector<png_byte>> rows(height,
                                            std::vector<png_byte>(width * channels * bytes));
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto rgb = pattern(x, y);
            for (int c = 0; c < channels; ++c) {
                // Channel 3 exists only with alpha and gets 255; a grey image has channel 0 alone,
                // which is red.
                const std::uint8_t v = c < 3 ? rgb[color_type == PNG_COLOR_TYPE_GRAY ? 0 : c] : 255;
                for (int b = 0; b < bytes; ++b) {
                    // The same byte twice is v * 257, which scales back to exactly v in 8 bits: 18
                    // becomes 0x1212 = 4626, and 4626 / 257 = 18. It also makes the byte order
                    // irrelevant.
                    rows[y][(x * channels + c) * bytes + b] = v; // 16 bits: v in both bytes
                }
            }
        }
    }
    // libpng is handed pointers, not copies, so `rows` and `pointers` both have to live until the
    // image is written.
    std::vector<png_bytep> pointers;
    for (auto& row : rows) {
        pointers.push_back(row.data());
    }
    png_set_rows(png, info, pointers.data());
    // Writes header, pixels and end in one call, including the seven passes of an interlaced
    // image.
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// How far an image is from the pattern: "" when every pixel matches (grey: the red value).
std::string differs_from_pattern(GdkPixbuf* image, std::uint32_t width, std::uint32_t height,
                                 bool grey) {
    // Checked first because the loops below run over the expected size and would read outside a
    // smaller image.
    if (static_cast<std::uint32_t>(gdk_pixbuf_get_width(image)) != width ||
        static_cast<std::uint32_t>(gdk_pixbuf_get_height(image)) != height) {
        return "size " + std::to_string(gdk_pixbuf_get_width(image)) + "x" +
               std::to_string(gdk_pixbuf_get_height(image));
    }
    const int channels = gdk_pixbuf_get_n_channels(image);
    // Rows of a pixbuf may be padded, so a row is found by its stride and not by width times
    // channels.
    const int stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_get_pixels(image);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto want = pattern(x, y);
            const guchar* px = pixels + y * stride + x * channels;
            // Only the colours are compared; a fourth channel, if there is one, just widens the
            // step between pixels.
            for (int c = 0; c < 3; ++c) {
                // A grey image is loaded as RGB with its value repeated, so all three channels
                // have to equal the red value.
                if (px[c] != want[grey ? 0 : c]) {
                    return "pixel " + std::to_string(x) + "," + std::to_string(y);
                }
            }
        }
    }
    return "";
}

// Gives the number of bytes written, or the first error of any step: creating the document, adding
// a page or writing. Pages go in the order of `files`, and the first one refused ends the work.
std::expected<std::uint64_t, ScanPdfError> write_pdf(const std::vector<std::string>& files,
                                                     const fs::path& pdf) {
    auto document = ScanPdf::create(300);
    if (!document) {
        return std::unexpected(document.error());
    }
    for (const auto& file : files) {
        if (auto added = (*document)->add_page(file); !added) {
            return std::unexpected(added.error());
        }
    }
    // Opened only once the pages are accepted, so a page refused by `add_page` leaves no PDF
    // behind. Truncating lets a test use the same path again without old bytes at the end.
    const int fd = ::open(pdf.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto written = (*document)->write_to(fd);
    ::close(fd);
    return written;
}

TEST(ScanPdf, EveryPageCarriesItsFilesPixelsWhateverKindOfPngItIs) {
    struct Row {
        const char* what;
        int color_type;
        int bit_depth;
        bool interlaced;
    };
    const Row rows[] = {
        {"RGB", PNG_COLOR_TYPE_RGB, 8, false},
        {"grey", PNG_COLOR_TYPE_GRAY, 8, false},
        {"RGB with alpha", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
        {"16-bit RGB", PNG_COLOR_TYPE_RGB, 16, false},
        {"interlaced, decoded whole", PNG_COLOR_TYPE_RGB, 8, true},
    };
    TempDir dir;
    // One PDF of every kind, each page of its own size (odd widths: rows are not padded).
    std::vector<std::string> files;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto path = dir.path() / ("page" + std::to_string(i) + ".png");
        // Sizes grow with the index, from 37 x 23 to 41 x 27, so pages in the wrong order already
        // fail on their size.
        write_png(path, 37 + i, 23 + i, rows[i].color_type, rows[i].bit_depth, rows[i].interlaced);
        files.push_back(path.string());
    }
    const auto pdf = dir.path() / "scan.pdf";
    const auto written = write_pdf(files, pdf);
    ASSERT_TRUE(written) << written.error().to_string();
    EXPECT_EQ(*written, fs::file_size(pdf));
    const auto images = pdf_images(pdf, dir.path());
    // Fatal, because the loop below indexes `images` by row; the checks inside it are not, so that
    // each image is still released.
    ASSERT_EQ(images.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        // Compared with the empty text so that a failure prints the wrong size or the first wrong
        // pixel.
        EXPECT_EQ(differs_from_pattern(images[i], 37 + i, 23 + i,
                                       rows[i].color_type == PNG_COLOR_TYPE_GRAY),
                  "");
        g_object_unref(images[i]);
    }
}

TEST(ScanPdf, APageFileThatIsMissingNoImageOrBrokenFailsWithItsText) {
    TempDir dir;
    const auto good = dir.path() / "good.png";
    // Large enough that the middle of the file, where the damage below is done, falls in the
    // compressed pixel data.
    write_png(good, 300, 200, PNG_COLOR_TYPE_RGB, 8, false);
    const auto junk = dir.path() / "junk.png";
    std::FILE* file = std::fopen(junk.c_str(), "wb");
    std::fputs("not an image", file);
    std::fclose(file);
    // Broken in its pixel data: a byte in the middle changed, or the end cut off.
    const auto changed = dir.path() / "changed.png";
    fs::copy_file(good, changed);
    {
        std::FILE* f = std::fopen(changed.c_str(), "r+b");
        std::fseek(f, static_cast<long>(fs::file_size(good) / 2), SEEK_SET);
        const int byte = std::fgetc(f);
        // Steps back over the byte just read; C also requires a seek between reading and writing
        // on the same stream.
        std::fseek(f, -1, SEEK_CUR);
        // XOR with a value other than zero changes the byte whatever it was.
        std::fputc(byte ^ 0x5a, f);
        std::fclose(f);
    }
    const auto cut = dir.path() / "cut.png";
    fs::copy_file(good, cut);
    // The header at the front survives, so the file still looks like a PNG until its data runs
    // out.
    fs::resize_file(cut, fs::file_size(good) / 2);

    struct Row {
        const char* what;
        fs::path page;
        ScanPdfError::Step step;
        std::string starts;
    };
    // The decode rows give only the start of the text, as the rest depends on what the decoder
    // reports.
    const Row rows[] = {
        {"missing", dir.path() / "none.png", ScanPdfError::Step::Read,
         "Failed to read scanned file: No such file or directory"},
        {"no image", junk, ScanPdfError::Step::Decode, "Failed to decode scanned image: "},
        {"a byte changed", changed, ScanPdfError::Step::Decode, "Failed to decode scanned image: "},
        {"cut short", cut, ScanPdfError::Step::Decode, "Failed to decode scanned image: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A good page goes first, so the failure meets a document that already holds one.
        const auto written = write_pdf({good.string(), row.page.string()}, dir.path() / "x.pdf");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().step, row.step);
        EXPECT_TRUE(written.error().to_string().starts_with(row.starts))
            << written.error().to_string();
    }
}

TEST(ScanPdf, AFileThatCannotBeWrittenIsAWriteError) {
    TempDir dir;
    const auto page = dir.path() / "page.png";
    write_png(page, 50, 50, PNG_COLOR_TYPE_RGB, 8, false);
    auto document = ScanPdf::create(300);
    ASSERT_TRUE(document);
    ASSERT_TRUE((*document)->add_page(page.string()));
    // On Linux this device opens normally but fails each write with "no space left", so the error
    // can come only from writing.
    const int full = ::open("/dev/full", O_RDWR | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // The page itself is good, which keeps a decode error from arriving before the write error.
    const auto written = (*document)->write_to(full);
    ::close(full);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_string(), "Failed to write PDF: No space left on device");
}

} // namespace
} // namespace vantel::services::scanner
