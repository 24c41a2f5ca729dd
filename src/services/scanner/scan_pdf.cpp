#include "services/scanner/scan_pdf.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <hpdf.h>
#include <memory>

#include "services/scanner/pdf_library.hpp"

namespace vantel::services::scanner {

namespace {

void on_pdf_error(HPDF_STATUS error, HPDF_STATUS detail, void* user_data) {
    auto* text = static_cast<std::string*>(user_data);
    if (text->empty()) {
        *text = fmt::format("PDF writer error 0x{:04X} (detail {})", error, detail);
    }
}

struct PdfFree {
    const PdfLibrary* pdf;
    void operator()(HPDF_Doc doc) const { pdf->free_doc(doc); }
};

} // namespace

std::expected<RgbImage, std::string> decode_image(const std::vector<std::uint8_t>& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    bool decoded = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) != FALSE;
    if (decoded) {
        decoded = gdk_pixbuf_loader_close(loader, &error) != FALSE;
    } else {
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
    if (const char* dpi = gdk_pixbuf_get_option(pixbuf, "x-dpi"); dpi != nullptr) {
        image.dpi = static_cast<std::uint32_t>(std::strtoul(dpi, nullptr, 10));
    }
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    std::uint8_t* out = image.pixels.data();
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const guchar* px = row + static_cast<std::size_t>(x) * channels;
            *out++ = px[0];
            *out++ = channels >= 3 ? px[1] : px[0];
            *out++ = channels >= 3 ? px[2] : px[0];
        }
    }
    g_object_unref(loader);
    return image;
}

float page_points(std::uint32_t pixels, std::uint32_t dpi) {
    const float millimetres = static_cast<float>(pixels) / static_cast<float>(dpi) * 25.4F;
    return millimetres * 2.834646F;
}

std::expected<std::vector<std::uint8_t>, std::string>
build_scan_pdf(const std::vector<RgbImage>& pages, std::uint32_t dpi) {
    const auto library = pdf_library();
    if (!library) {
        return std::unexpected(library.error());
    }
    const PdfLibrary& pdf = **library;
    std::string error;
    std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, PdfFree> doc(pdf.new_doc(on_pdf_error, &error),
                                                                  PdfFree{&pdf});
    if (!doc) {
        return std::unexpected(std::string("cannot create the PDF document"));
    }
    pdf.set_compression_mode(doc.get(), HPDF_COMP_ALL);
    pdf.set_info_attr(doc.get(), HPDF_INFO_TITLE, "Scanned Document");
    for (const auto& image : pages) {
        HPDF_Page page = pdf.add_page(doc.get());
        const auto scanned_at = image.dpi != 0 ? image.dpi : dpi;
        const float width = page_points(image.width, scanned_at);
        const float height = page_points(image.height, scanned_at);
        pdf.page_set_width(page, width);
        pdf.page_set_height(page, height);
        HPDF_Image picture = pdf.load_raw_image_from_mem(
            doc.get(), image.pixels.data(), image.width, image.height, HPDF_CS_DEVICE_RGB, 8);
        if (picture == nullptr || !error.empty()) {
            break;
        }
        pdf.page_draw_image(page, picture, 0, 0, width, height);
    }
    if (error.empty()) {
        pdf.save_to_stream(doc.get());
    }
    if (!error.empty()) {
        return std::unexpected(std::move(error));
    }
    std::vector<std::uint8_t> bytes(pdf.get_stream_size(doc.get()));
    HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
    pdf.read_from_stream(doc.get(), bytes.data(), &size);
    bytes.resize(size);
    if (bytes.empty()) {
        return std::unexpected(error.empty() ? std::string("the PDF stream is empty") : error);
    }
    return bytes;
}

} // namespace vantel::services::scanner
