#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantel::lib {

// A text between double quotation marks, with quotes, backslashes and control characters
// escaped: how log lines show paths and arguments.
std::string quote_text(std::string_view text);

// A bracketed, comma-separated list of quoted texts: ["a", "b"].
std::string debug_list(const std::vector<std::string>& items);

} // namespace vantel::lib
