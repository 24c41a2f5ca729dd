#pragma once

// The update feed's manifest ("latest.json"):
//   {"version": "1.0.12", "notes": "Markdown", "pub_date": "2026-01-05T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of .minisig>",
//                                   "size": 48213760}}}
// A platform's "size" (the package's byte count) may be missing.
// `version` and `platforms` are required; `notes` and `pub_date` may be missing. Only the entry
// of the running platform is read, so other platforms' entries may hold anything.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app_config.hpp"

namespace vantel::framework::updater {

struct PlatformPackage {
    std::string url;
    std::string signature;             // Base64 of the ".minisig" file's text
    std::optional<std::uint64_t> size; // the package's byte count, when the feed gives it
};

struct UpdateManifest {
    Semver version;
    std::string version_text; // as the feed wrote it
    std::string notes;
    std::optional<std::string> pub_date;
    PlatformPackage package; // of the running platform
};

// "linux-x86_64" or "linux-aarch64" (the machine this program was built for).
std::string current_platform();

// Reads the manifest and picks `platform`'s package.
std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text,
                                                                 const std::string& platform);

// The version a package's signature vouches for: its trusted comment reads "vantel-desktop "
// followed by the version (anything after a following space or tab is ignored). None when the
// comment names no version.
std::optional<Semver> version_in_trusted_comment(std::string_view comment);

// Semantic version precedence: numbers compare as numbers ("1.0.9" < "1.0.11"), a pre-release
// comes before its release, build metadata is ignored.
std::strong_ordering compare_versions(const Semver& a, const Semver& b);

} // namespace vantel::framework::updater
