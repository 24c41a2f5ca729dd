#pragma once

#include <string>
#include <string_view>

namespace vantel::utils {

// The media type that the desktop's extension table gives a file name ("a.pdf" gives
// "application/pdf"); "application/octet-stream" with no extension or an unknown one. Only the
// name is looked at, never the content.
std::string guess_mime_type(std::string_view file_name);

} // namespace vantel::utils
