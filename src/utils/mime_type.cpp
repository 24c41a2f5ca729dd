/*
 * Asks GIO for the type of a path's last component and keeps the answer only when GIO is certain
 * of it; a name without an extension never reaches GIO.
 */
#include "utils/mime_type.hpp"

#include <filesystem>
#include <gio/gio.h>

namespace vantel::utils {

namespace {
constexpr const char* kOctetStream = "application/octet-stream";
}

std::string guess_mime_type(std::string_view file_name) {
    const std::string name = std::filesystem::path(file_name).filename().string();
    // A leading dot starts no extension, so ".bashrc" gets the fallback just as "README" does.
    if (std::filesystem::path(name).extension().empty()) {
        return kOctetStream;
    }
    gboolean uncertain = FALSE;
    gchar* content_type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    std::string result = kOctetStream;
    if (content_type != nullptr && !uncertain) {
        gchar* mime = g_content_type_get_mime_type(content_type);
        if (mime != nullptr) {
            result = mime;
            g_free(mime);
        }
    }
    g_free(content_type);
    return result;
}

} // namespace vantel::utils
