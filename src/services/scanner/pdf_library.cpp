/*
 * Fills a table of libharu function pointers by symbol name and hands out one shared, read-only
 * copy of it. The first pdf_library() call runs load(); later calls reuse its outcome.
 */
#include "services/scanner/pdf_library.hpp"

#include "utils/shared_library.hpp"

namespace vantel::services::scanner {

namespace {

std::expected<PdfLibrary, std::string> load() {
    utils::LibraryLoader loader(kPdfLibraryName);
    PdfLibrary pdf;
    loader.bind(pdf.new_doc, "HPDF_New");
    loader.bind(pdf.free_doc, "HPDF_Free");
    loader.bind(pdf.set_compression_mode, "HPDF_SetCompressionMode");
    loader.bind(pdf.set_info_attr, "HPDF_SetInfoAttr");
    loader.bind(pdf.add_page, "HPDF_AddPage");
    loader.bind(pdf.page_set_width, "HPDF_Page_SetWidth");
    loader.bind(pdf.page_set_height, "HPDF_Page_SetHeight");
    loader.bind(pdf.load_raw_image_from_mem, "HPDF_LoadRawImageFromMem");
    loader.bind(pdf.page_draw_image, "HPDF_Page_DrawImage");
    loader.bind(pdf.save_to_file, "HPDF_SaveToFile");
    loader.bind(pdf.dict_add_number, "HPDF_Dict_AddNumber");
    loader.bind(pdf.stream_write, "HPDF_Stream_Write");
    loader.bind(pdf.mem_stream_free_data, "HPDF_MemStream_FreeData");
    loader.bind(pdf.set_error, "HPDF_SetError");
    // The bind() calls are not checked one by one; finish() gives the verdict for them all, so a
    // partly filled table is not returned.
    if (auto ok = loader.finish(); !ok) {
        return std::unexpected(ok.error());
    }
    return pdf;
}

} // namespace

std::expected<const PdfLibrary*, std::string> pdf_library() {
    // Initialised once even when threads race here. A failure is kept as well: later calls return
    // the same error without another attempt.
    static const auto loaded = load();
    if (!loaded) {
        return std::unexpected(loaded.error());
    }
    return &*loaded;
}

} // namespace vantel::services::scanner
