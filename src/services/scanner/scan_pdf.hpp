#pragma once

// Turns scanned images into a PDF: each image becomes one page whose size follows from its
// pixels and the scan resolution, covered by the image.
//
// A page's pixels cost memory once, and only while that page is written: a PNG page is read from
// its file row by row into the PDF while the document is written, then let go before the next
// page, so a feeder batch costs about one page however many it holds. Pages in other formats
// (not written by the scanner backends) are decoded when they are added.

#include <cstdint>
#include <expected>
#include <memory>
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

// Why a scan's PDF could not be made; `to_string()` is the text the scan answers.
struct ScanPdfError {
    enum class Step {
        Read,   // a page file could not be read
        Decode, // a page file holds no image, or a broken one
        Save,   // the PDF writer failed
        Write,  // the PDF file could not be written
    };
    Step step = Step::Save;
    std::string text;

    [[nodiscard]] std::string to_string() const;
};

// The PDF titled "Scanned Document", put together page by page, then written into a file.
class ScanPdf {
public:
    // A document without pages; its pages are sized at `dpi` (the resolution asked for) when
    // their image names none. Fails when the PDF writer cannot be loaded.
    static std::expected<std::unique_ptr<ScanPdf>, ScanPdfError> create(std::uint32_t dpi);
    ~ScanPdf();
    ScanPdf(const ScanPdf&) = delete;
    ScanPdf& operator=(const ScanPdf&) = delete;

    // Adds a page covered by the image in `file`, which must stay in place until `write_to`
    // is done. A PNG's header is read now, its pixels only while the PDF is written.
    std::expected<void, ScanPdfError> add_page(const std::string& file);

    // Writes the document into the regular file open for writing at `fd` (which must be empty),
    // and answers its size. Fails when a page file turns out broken or the file cannot be
    // written whole; the file then holds a partial PDF the caller removes.
    std::expected<std::uint64_t, ScanPdfError> write_to(int fd);

    struct Document; // libharu's document and the pages waiting for their pixels

private:
    explicit ScanPdf(std::unique_ptr<Document> document);
    std::unique_ptr<Document> document_;
};

} // namespace vantel::services::scanner
