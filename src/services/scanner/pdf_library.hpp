#pragma once

// libharu, the PDF writer of scans, opened on first use (see utils/shared_library.hpp): it is
// needed only when a scan is saved, never at start.

#include <expected>
#include <hpdf.h>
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
    decltype(&::HPDF_SaveToStream) save_to_stream = nullptr;
    decltype(&::HPDF_GetStreamSize) get_stream_size = nullptr;
    decltype(&::HPDF_ReadFromStream) read_from_stream = nullptr;
};

inline constexpr const char* kPdfLibraryName = "libhpdf-2.3.0.so";

// The table, or why libharu could not be loaded. Thread-safe.
std::expected<const PdfLibrary*, std::string> pdf_library();

} // namespace vantel::services::scanner
