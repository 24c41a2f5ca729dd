#pragma once

#include <string>
#include <string_view>

namespace vantel::utils {

// Bytes as text: each invalid UTF-8 sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A JSON document made valid text without changing its structure: invalid UTF-8 becomes U+FFFD,
// and so does a "\uXXXX" escape of a lone surrogate (a high one not followed by a low one, or a
// low one alone), which no parser can turn into text. `{"name":"a\ud800.pdf"}` ->
// `{"name":"a\ufffd.pdf"}`. Anything else, malformed JSON included, is left as it is.
std::string lossy_json_text(std::string_view document);

// True when `bytes` is valid UTF-8.
bool is_utf8(std::string_view bytes);

} // namespace vantel::utils
