/*
 * Builds a PDF through libharu in two phases. `add_page` lays out one page per image file: a PNG
 * gets a placeholder image and an entry in `streamed`, another format is decoded at once.
 * `write_to` then has libharu save the document, and during that call the hooks `put_pixels` and
 * `let_go_of_pixels` fill and empty each streamed image in turn. libharu reports errors through
 * `on_pdf_error`, which keeps the first one in the shared `Document`; a hook's failure goes to
 * `page_error`, and `write_to` decides which of them is answered.
 */
#include "services/scanner/scan_pdf.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <hpdf.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "services/scanner/pdf_library.hpp"
#include "services/scanner/png_rows.hpp"
#include "services/scanner/scan_files.hpp"

namespace vantel::services::scanner {

// The pixbuf belongs to the loader, so the loader is released only after the pixels are copied
// out, or on a failure path.
std::expected<RgbImage, std::string> decode_image(const std::vector<std::uint8_t>& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool decoded = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) != FALSE;
    if (decoded) {
        // Closing makes the decoder finish, so an image that ends too early can still fail here
        // although every byte was accepted.
        decoded = gdk_pixbuf_loader_close(loader, &error) != FALSE;
    } else {
        // A loader must be closed before its last reference goes. No error is asked for, because
        // `error` already holds the one from the write.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (!decoded) {
        std::string text = error != nullptr ? error->message : "unknown image format";
        g_clear_error(&error);
        g_object_unref(loader);
        return std::unexpected(std::move(text));
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pixbuf == nullptr) {
        g_object_unref(loader);
        return std::unexpected(std::string("the image has no pixels"));
    }
    RgbImage image;
    // Without this option, or with text that is not a number, `dpi` is 0 and the page falls back
    // to the resolution asked for.
    if (const char* dpi = gdk_pixbuf_get_option(pixbuf, "x-dpi"); dpi != nullptr) {
        image.dpi = static_cast<std::uint32_t>(std::strtoul(dpi, nullptr, 10));
    }
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // The cast comes first so that the product is computed in `size_t`: 40000 x 40000 x 3 is
    // 4,800,000,000, more than 32 bits hold.
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    std::uint8_t* out = image.pixels.data();
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // Source rows may end in padding, so each one is found through the stride; the output has
        // none.
        const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // Stepping by `channels` skips an alpha byte, and with fewer than three channels the
            // first value is repeated for green and blue.
            const guchar* px = row + static_cast<std::size_t>(x) * channels;
            *out++ = px[0];
            *out++ = channels >= 3 ? px[1] : px[0];
            *out++ = channels >= 3 ? px[2] : px[0];
        }
    }
    g_object_unref(loader);
    return image;
}

// For example, 2550 pixels at 300 dpi are 8.5 inches, 215.9 mm, or about 612 points. `dpi` must
// not be 0, as it is the divisor.
float page_points(std::uint32_t pixels, std::uint32_t dpi) {
    const float millimetres = static_cast<float>(pixels) / static_cast<float>(dpi) * 25.4F;
    return millimetres * 2.834646F;
}

// `Save` leaves the switch and takes the last return, which therefore also ends the function for
// the compiler.
std::string ScanPdfError::to_string() const {
    switch (step) {
    case Step::Read:
        return fmt::format("Failed to read scanned file: {}", text);
    case Step::Decode:
        return fmt::format("Failed to decode scanned image: {}", text);
    case Step::Write:
        return fmt::format("Failed to write PDF: {}", text);
    case Step::Save:
        break;
    }
    return fmt::format("Failed to save PDF: {}", text);
}

namespace {

// Carries the function table because the document is freed through the loaded library.
// `unique_ptr` does not call it for a null document, so the empty initial state may hold a null
// `pdf`.
struct DocFree {
    const PdfLibrary* pdf;
    void operator()(HPDF_Doc doc) const { pdf->free_doc(doc); }
};

// A page whose pixels go into its image's stream only while the document is written.
struct StreamedPage {
    // Identifies the page: `put_pixels` gets only the image and looks up its entry by this
    // pointer.
    HPDF_Image image = nullptr;
    std::string file;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The last line libharu writes: a file that does not end with it was not written whole.
constexpr std::string_view kPdfEnd = "%%EOF\n";

} // namespace

struct ScanPdf::Document {
    const PdfLibrary* pdf = nullptr;
    std::uint32_t dpi = 0;
    std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocFree> doc{nullptr, DocFree{nullptr}};
    std::vector<StreamedPage> streamed;
    // The writer's first error, with the system's error number at the time.
    HPDF_STATUS writer_status = HPDF_OK;
    HPDF_STATUS writer_detail = HPDF_OK;
    std::string writer_error;
    int writer_errno = 0;
    // A page file that failed while the document was written.
    std::optional<ScanPdfError> page_error;

    // A page of `width` x `height` pixels scanned at `named_dpi` (0: the one asked for).
    std::pair<HPDF_Page, std::pair<float, float>>
    add_sized_page(std::uint32_t width, std::uint32_t height, std::uint32_t named_dpi) {
        HPDF_Page page = pdf->add_page(doc.get());
        // The file's own resolution wins: a file that names 600 is sized at 600 even when 300 was
        // asked for.
        const auto scanned_at = named_dpi != 0 ? named_dpi : dpi;
        const float w = page_points(width, scanned_at);
        const float h = page_points(height, scanned_at);
        pdf->page_set_width(page, w);
        pdf->page_set_height(page, h);
        return {page, {w, h}};
    }

    // Prefers the recorded writer error; `fallback` serves calls that failed without libharu
    // reporting anything.
    [[nodiscard]] ScanPdfError writer_failure(const char* fallback) const {
        return {ScanPdfError::Step::Save, writer_error.empty() ? fallback : writer_error};
    }
};

namespace {

// Keeps only the first error, since later ones tend to be consequences of it. It may run while
// `new_doc` is still working, so it touches nothing but the writer fields.
void on_pdf_error(HPDF_STATUS error, HPDF_STATUS detail, void* user_data) {
    // Read before anything else, because formatting the text below could change `errno`.
    const int system_error = errno;
    auto* document = static_cast<ScanPdf::Document*>(user_data);
    if (document->writer_error.empty()) {
        document->writer_status = error;
        document->writer_detail = detail;
        document->writer_error =
            fmt::format("PDF writer error 0x{:04X} (detail {})", error, detail);
        document->writer_errno = system_error;
    }
}

// The document being written on this thread: libharu's write hooks are given the image only.
thread_local ScanPdf::Document* writing = nullptr;

// Records why a page failed and passes a failure status on to libharu, which knows nothing of the
// text. Requires `writing` to be set, so it can run only during `write_to`.
HPDF_STATUS fail_page(HPDF_Image image, std::string text) {
    if (!writing->page_error) {
        writing->page_error = ScanPdfError{ScanPdfError::Step::Decode, std::move(text)};
    }
    writing->pdf->set_error(image->error, HPDF_INVALID_IMAGE, 0);
    return HPDF_INVALID_IMAGE;
}

// Before the image is written: its page's rows, read from the page file into its stream.
HPDF_STATUS put_pixels(HPDF_Dict image) {
    const auto& pages = writing->streamed;
    const auto page = std::ranges::find(pages, image, &StreamedPage::image);
    if (page == pages.end()) {
        return fail_page(image, "unknown page");
    }
    // Drops the placeholder's three bytes, which would otherwise stand before the first row and
    // shift every pixel.
    writing->pdf->mem_stream_free_data(image->stream);
    auto rows = PngRows::open(page->file);
    if (!rows) {
        return fail_page(image, rows.error());
    }
    // The image's "Width" and "Height" were fixed when the page was added, so rows of another size
    // would not fit what the PDF declares.
    if ((*rows)->width() != page->width || (*rows)->height() != page->height) {
        return fail_page(image, "the page file changed while the PDF was written");
    }
    for (std::uint32_t y = 0; y < page->height; ++y) {
        const auto row = (*rows)->next_row();
        if (!row) {
            return fail_page(image, row.error());
        }
        // Three bytes a pixel: a 2550 x 3300 page puts 25,245,000 bytes into the stream before
        // libharu writes it out.
        if (const auto status = writing->pdf->stream_write(image->stream, *row, page->width * 3);
            status != HPDF_OK) {
            return status;
        }
    }
    return HPDF_OK;
}

// Once the image is in the file: its pixels are let go before the next page's are read.
HPDF_STATUS let_go_of_pixels(HPDF_Dict image) {
    writing->pdf->mem_stream_free_data(image->stream);
    return HPDF_OK;
}

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

} // namespace

ScanPdf::ScanPdf(std::unique_ptr<Document> document) : document_(std::move(document)) {}

// Defined here, where `Document` is a complete type, as `unique_ptr` needs to delete it.
ScanPdf::~ScanPdf() = default;

std::expected<std::unique_ptr<ScanPdf>, ScanPdfError> ScanPdf::create(std::uint32_t dpi) {
    const auto library = pdf_library();
    if (!library) {
        return std::unexpected(ScanPdfError{ScanPdfError::Step::Save, library.error()});
    }
    auto document = std::make_unique<Document>();
    document->pdf = *library;
    document->dpi = dpi;
    // The error handler gets the address of the `Document`. It stays valid when the `unique_ptr`
    // is moved into the `ScanPdf`, since only the pointer moves.
    document->doc = {document->pdf->new_doc(on_pdf_error, document.get()), DocFree{document->pdf}};
    if (!document->doc) {
        return std::unexpected(document->writer_failure("cannot create the PDF document"));
    }
    document->pdf->set_compression_mode(document->doc.get(), HPDF_COMP_ALL);
    document->pdf->set_info_attr(document->doc.get(), HPDF_INFO_TITLE, "Scanned Document");
    return std::unique_ptr<ScanPdf>(new ScanPdf(std::move(document)));
}

std::expected<void, ScanPdfError> ScanPdf::add_page(const std::string& file) {
    Document& d = *document_;
    const PdfLibrary& pdf = *d.pdf;
    // A file that `PngRows` cannot open, for whatever reason, goes on to the general decoder
    // below, whose error is then the one answered.
    if (auto rows = PngRows::open(file)) {
        const auto width = (*rows)->width();
        const auto height = (*rows)->height();
        const auto [page, size] = d.add_sized_page(width, height, (*rows)->dpi());
        // A one-pixel image stands in until the document is written; its size is the page's.
        static const HPDF_BYTE kPlaceholder[3] = {};
        HPDF_Image image =
            pdf.load_raw_image_from_mem(d.doc.get(), kPlaceholder, 1, 1, HPDF_CS_DEVICE_RGB, 8);
        // The results of the calls that add and size the page are not checked; an error they
        // reported shows up in `writer_error`.
        if (image == nullptr || !d.writer_error.empty()) {
            return std::unexpected(d.writer_failure("cannot add the page"));
        }
        // Replaces the placeholder's 1 x 1 with the real size, which must match the rows
        // `put_pixels` delivers later.
        pdf.dict_add_number(image, "Width", static_cast<HPDF_INT32>(width));
        pdf.dict_add_number(image, "Height", static_cast<HPDF_INT32>(height));
        image->before_write_fn = put_pixels;
        image->after_write_fn = let_go_of_pixels;
        pdf.page_draw_image(page, image, 0, 0, size.first, size.second);
        // Without this entry `put_pixels` would not find the image and would fail with "unknown
        // page".
        d.streamed.push_back({image, file, width, height});
        return d.writer_error.empty() ? std::expected<void, ScanPdfError>()
                                      : std::unexpected(d.writer_failure("cannot add the page"));
    }
    // Another format: decoded now, and copied by the writer.
    auto bytes = read_whole_file(file);
    if (!bytes) {
        return std::unexpected(ScanPdfError{ScanPdfError::Step::Read, bytes.error()});
    }
    auto decoded = decode_image(*bytes);
    if (!decoded) {
        return std::unexpected(ScanPdfError{ScanPdfError::Step::Decode, decoded.error()});
    }
    // The encoded file is no longer needed; freeing it now keeps it from adding to the decoded
    // pixels and the writer's copy.
    bytes->clear();
    bytes->shrink_to_fit();
    const auto [page, size] = d.add_sized_page(decoded->width, decoded->height, decoded->dpi);
    HPDF_Image image =
        pdf.load_raw_image_from_mem(d.doc.get(), decoded->pixels.data(), decoded->width,
                                    decoded->height, HPDF_CS_DEVICE_RGB, 8);
    if (image == nullptr || !d.writer_error.empty()) {
        return std::unexpected(d.writer_failure("cannot add the page"));
    }
    pdf.page_draw_image(page, image, 0, 0, size.first, size.second);
    return {};
}

std::expected<std::uint64_t, ScanPdfError> ScanPdf::write_to(int fd) {
    Document& d = *document_;
    // An error from adding pages is final: the document may be incomplete, so nothing is written.
    // The fallback is empty because `writer_error` is known to be set.
    if (!d.writer_error.empty()) {
        return std::unexpected(d.writer_failure(""));
    }
    // libharu writes to a file name: this one is the very file open at `fd`.
    const auto path = fmt::format("/proc/self/fd/{}", fd);
    // The hooks reach the document through this pointer, so it is set just around the save, the
    // one call that runs them.
    writing = &d;
    const auto status = d.pdf->save_to_file(d.doc.get(), path.c_str());
    writing = nullptr;
    // Checked first, because a failed hook also makes the save fail, and the page's own text says
    // more than libharu's code.
    if (d.page_error) {
        return std::unexpected(*d.page_error);
    }
    // A failed write of the file comes as such, or as the cause of a failed compression.
    const auto file_error = [](HPDF_STATUS code) {
        return code == HPDF_FILE_IO_ERROR || code == HPDF_FILE_OPEN_ERROR;
    };
    // Either code may name the file error. The system's text, such as the one for a full disk, is
    // preferred when an error number was kept.
    if (file_error(d.writer_status) || file_error(d.writer_detail)) {
        return std::unexpected(
            ScanPdfError{ScanPdfError::Step::Write,
                         d.writer_errno != 0 ? errno_text(d.writer_errno) : d.writer_error});
    }
    if (status != HPDF_OK || !d.writer_error.empty()) {
        return std::unexpected(
            d.writer_failure(fmt::format("PDF writer error 0x{:04X}", status).c_str()));
    }
    // libharu does not check that the file was closed whole: its last line says so.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::unexpected(ScanPdfError{ScanPdfError::Step::Write, errno_text(errno)});
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    char tail[kPdfEnd.size()] = {};
    // The size test comes first because the subtraction is unsigned: a 4-byte file minus the 6
    // bytes of the ending would wrap to a huge offset. `pread` takes its own offset, so the
    // position of `fd` does not matter.
    if (size < kPdfEnd.size() ||
        ::pread(fd, tail, sizeof tail, static_cast<off_t>(size - kPdfEnd.size())) !=
            static_cast<ssize_t>(sizeof tail) ||
        std::string_view(tail, sizeof tail) != kPdfEnd) {
        return std::unexpected(
            ScanPdfError{ScanPdfError::Step::Write, "the PDF file was not written whole"});
    }
    return size;
}

} // namespace vantel::services::scanner
