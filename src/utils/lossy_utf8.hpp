#pragma once

#include <string>
#include <string_view>

namespace vantel::utils {

// Bytes as text: each invalid UTF-8 sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// True when `bytes` is valid UTF-8.
bool is_utf8(std::string_view bytes);

} // namespace vantel::utils
