#pragma once

// libharu, the PDF writer of scans, opened on first use (see utils/shared_library.hpp): it is
// needed only when a scan is saved, never at start.

#include <expected>
#include <hpdf.h>
#include <hpdf_objects.h>
#include <hpdf_streams.h>
#include <string>

namespace vantel::services::scanner {

struct PdfLibrary {
    decltype(&::HPDF_New) new_doc = nullptr;
    decltype(&::HPDF_Free) free_doc = nullptr;
    decltype(&::HPDF_SetCompressionMode) set_compression_mode = nullptr;
    decltype(&::HPDF_SetInfoAttr) set_info_attr = nullptr;
    decltype(&::HPDF_AddPage) add_page = nullptr;
    decltype(&::HPDF_Page_SetWidth) page_set_width = nullptr;
    decltype(&::HPDF_Page_SetHeight) page_set_height = nullptr;
    decltype(&::HPDF_LoadRawImageFromMem) load_raw_image_from_mem = nullptr;
    decltype(&::HPDF_Page_DrawImage) page_draw_image = nullptr;
    decltype(&::HPDF_SaveToFile) save_to_file = nullptr;
    // An image whose pixels are put into its stream only while the document is written (see
    // scan_pdf.cpp): its size and stream are set through these.
    decltype(&::HPDF_Dict_AddNumber) dict_add_number = nullptr;
    decltype(&::HPDF_Stream_Write) stream_write = nullptr;
    decltype(&::HPDF_MemStream_FreeData) mem_stream_free_data = nullptr;
    decltype(&::HPDF_SetError) set_error = nullptr;
};

inline constexpr const char* kPdfLibraryName = "libhpdf-2.3.0.so";

// The table, or why libharu could not be loaded. Thread-safe.
std::expected<const PdfLibrary*, std::string> pdf_library();

} // namespace vantel::services::scanner
