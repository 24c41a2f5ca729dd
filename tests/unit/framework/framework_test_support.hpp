#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vantel::framework::testing {

// A file of the repository's config/ folder, as the build embeds it.
inline std::string config_file(const char* name) {
    // The source folder comes from the build, not __FILE__: a compiler cache may rewrite
    // source paths to relative ones.
    const auto path = std::filesystem::path(VANTEL_SOURCE_DIR) / "config" / name;
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace vantel::framework::testing
