/*
 * Turns the update feed's JSON into an UpdateManifest for one platform and ranks versions.
 * Decoding runs in two passes: the outer record keeps `platforms` as raw JSON, then the single
 * entry looked up by name is decoded as a PlatformPackage. Failures come back as error text for
 * the caller to show or log. The version ordering and the trusted comment reader work on their
 * arguments alone, share no state and can be called in any order.
 */
#include "framework/updater/update_manifest.hpp"

#include <charconv>
#include <fmt/format.h>
#include <vector>

#include "utils/json_decode.hpp"

namespace vantel::framework::updater {

void read_fields(utils::json_decode::Fields& f, PlatformPackage& r) {
    f.required("url", r.url);
    f.required("signature", r.signature);
    f.optional("size", r.size);
}

namespace {

struct ManifestRecord {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    nlohmann::json platforms;
};

void read_fields(utils::json_decode::Fields& f, ManifestRecord& r) {
    f.required("version", r.version);
    f.optional("notes", r.notes);
    f.optional("pub_date", r.pub_date);
    f.required("platforms", r.platforms);
}

// Cuts at each dot, empty parts included: "rc.1" gives "rc" and "1", and "" gives one empty part.
// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> identifiers(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) {
            return parts;
        }
        text = text.substr(dot + 1);
    }
}

// Accepts an identifier only when from_chars consumes all of it: "11" is a number, while "11a", ""
// and a value beyond 64 bits are not and are then treated as text.
std::optional<std::uint64_t> numeric(std::string_view id) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (ec != std::errc{} || end != id.data() + id.size()) {
        return std::nullopt;
    }
    return value;
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) {
        return a.empty() <=> b.empty(); // no pre-release ranks higher
    }
    const auto left = identifiers(a);
    const auto right = identifiers(b);
    for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
        const auto l = numeric(left[i]);
        const auto r = numeric(right[i]);
        std::strong_ordering order = std::strong_ordering::equal;
        if (l && r) {
            order = *l <=> *r;
        } else if (l || r) {
            // A number ranks below text, so "1.0.0-1" comes before "1.0.0-rc".
            order = l ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            order = left[i].compare(right[i]) <=> 0;
        }
        if (order != 0) {
            return order;
        }
    }
    // All shared identifiers are equal here, so the longer list wins: "rc" comes before "rc.1".
    return left.size() <=> right.size();
}

} // namespace

std::string current_platform() {
#if defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-x86_64";
#endif
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view text,
                                                                 const std::string& platform) {
    const auto bad = [](std::string_view why) {
        return std::unexpected(fmt::format("Invalid update manifest: {}", why));
    };
    auto record = utils::json_decode::decode_text<ManifestRecord>(text);
    if (!record) {
        return bad(record.error().to_string());
    }
    auto version = Semver::parse(record->version);
    if (!version) {
        return bad(version.error());
    }
    // find() on a JSON array or string returns end(), so without this check a malformed manifest
    // would be reported as having no package for the platform.
    if (!record->platforms.is_object()) {
        return bad("platforms: expected an object");
    }
    const auto entry = record->platforms.find(platform);
    if (entry == record->platforms.end()) {
        return std::unexpected(
            fmt::format("The update feed offers no package for platform {}", platform));
    }
    auto package = utils::json_decode::decode<PlatformPackage>(*entry);
    if (!package) {
        return bad(fmt::format("platforms.{}: {}", platform, package.error().to_string()));
    }
    UpdateManifest manifest;
    manifest.version = std::move(*version);
    manifest.version_text = std::move(record->version);
    manifest.notes = record->notes.value_or("");
    manifest.pub_date = std::move(record->pub_date);
    manifest.package = std::move(*package);
    return manifest;
}

std::optional<Semver> version_in_trusted_comment(std::string_view comment) {
    // The trailing space is part of the match, so a longer product name such as
    // "vantel-desktop-beta" does not pass.
    constexpr std::string_view kProduct = "vantel-desktop ";
    if (!comment.starts_with(kProduct)) {
        return std::nullopt;
    }
    comment.remove_prefix(kProduct.size());
    // With no space or tab left, find_first_of gives npos and substr takes the whole rest.
    auto version = Semver::parse(comment.substr(0, comment.find_first_of(" \t")));
    return version ? std::optional<Semver>(std::move(*version)) : std::nullopt;
}

std::strong_ordering compare_versions(const Semver& a, const Semver& b) {
    if (const auto order = a.major <=> b.major; order != 0) {
        return order;
    }
    if (const auto order = a.minor <=> b.minor; order != 0) {
        return order;
    }
    if (const auto order = a.patch <=> b.patch; order != 0) {
        return order;
    }
    return compare_pre_release(a.pre, b.pre);
}

} // namespace vantel::framework::updater
