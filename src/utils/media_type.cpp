/*
 * Asks GIO for a type by name, passing no content, and keeps the octet-stream fallback when GIO
 * gives no type or marks its guess as uncertain.
 */
#include "utils/media_type.hpp"

#include <gio/gio.h>

namespace vantel::utils {

std::string guess_media_type(std::string_view path) {
    static constexpr const char* kFallback = "application/octet-stream";
    const std::string name(path);
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    std::string result = kFallback;
    if (type != nullptr && !uncertain) {
        gchar* mime = g_content_type_get_mime_type(type);
        if (mime != nullptr) {
            result = mime;
        }
        // g_free accepts null, so a failed conversion needs no branch here.
        g_free(mime);
    }
    g_free(type);
    return result;
}

} // namespace vantel::utils
