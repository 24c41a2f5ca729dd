#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantel::utils {

// Decodes standard Base64 (RFC 4648 alphabet, "=" padding required, no white space). Answers
// nothing for any other text.
std::optional<std::string> decode_base64(std::string_view text);

// Encodes bytes as URL-safe Base64 (RFC 4648 section 5: "-" and "_") without "=" padding.
std::string encode_base64url(std::string_view bytes);

} // namespace vantel::utils
