#pragma once

// File steps of a scan: reading a raw scan whole, and writing the PDF under a name that is not
// yet taken, so that no earlier scan is ever replaced.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vantel::services::scanner {

// The whole file, or the system's error text.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::string& path);

// Creates `dir`/`stem`.pdf exclusively, or `stem`_2.pdf, `stem`_3.pdf, ... when the name is
// taken, and writes `bytes` into it. Answers the path written, or the system's error text (a
// partly written file of ours is removed).
std::expected<std::filesystem::path, std::string>
write_new_pdf(const std::filesystem::path& dir, const std::string& stem,
              const std::vector<std::uint8_t>& bytes);

} // namespace vantel::services::scanner
