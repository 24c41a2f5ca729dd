#pragma once

#include <span>
#include <string_view>

namespace vantel::framework {

// One file of the embedded front-end: its path in the distribution folder (starting with "/")
// and its bytes compressed with Brotli.
struct EmbeddedAsset {
    std::string_view key;
    std::string_view brotli;
};

// The script hashes ("'sha256-...'") the policy must admit for one page.
struct PageScriptHashes {
    std::string_view key;
    std::span<const std::string_view> hashes;
};

// A file compiled in as it is (configuration, icons).
struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

// Everything the build embeds into the program; generated at build time from ui/dist (or the
// placeholder page), config/ and icons/.
struct EmbeddedBundle {
    std::span<const EmbeddedAsset> assets;
    std::span<const std::string_view> global_script_hashes;
    std::span<const PageScriptHashes> page_script_hashes;
    std::span<const EmbeddedFile> files;

    // The raw file of that name, empty when absent.
    [[nodiscard]] std::string_view file(std::string_view name) const {
        for (const auto& f : files) {
            if (f.name == name) {
                return f.bytes;
            }
        }
        return {};
    }
};

} // namespace vantel::framework
