#pragma once

#include <string>
#include <string_view>

namespace vantel::utils {

// The media type of a file judged by its name alone (the shared MIME database of the desktop):
// "application/pdf" for "a.pdf", "application/octet-stream" when the extension says nothing.
// The file itself is never read.
std::string guess_media_type(std::string_view path);

} // namespace vantel::utils
