#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantel::utils {

// Outside text longer than this is cut in log lines.
inline constexpr std::size_t kLogTextLimit = 1024;

// A text between double quotation marks, with quotes, backslashes and control characters
// escaped, cut after `limit` bytes (the cut noted with the full size): how log lines show paths,
// addresses and arguments, so that outside text cannot forge or flood a line.
std::string quote_text(std::string_view text, std::size_t limit = kLogTextLimit);

// A bracketed, comma-separated list of quoted texts: ["a", "b"].
std::string debug_list(const std::vector<std::string>& items);

} // namespace vantel::utils
