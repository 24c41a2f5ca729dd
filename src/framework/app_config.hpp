#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantel::framework {

// A semantic version "MAJOR.MINOR.PATCH[-pre][+build]".
struct Semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;

    static std::expected<Semver, std::string> parse(std::string_view text);
    [[nodiscard]] std::string to_string() const;
};

// The one window the application opens at start.
struct WindowConfig {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool center = true;
    bool resizable = true;
    bool visible = true;
    bool focus = true;
    bool decorations = true;
    bool devtools = false;
};

// One directive of the content security policy with its sources, in order.
using CspDirective = std::pair<std::string, std::vector<std::string>>;

// The built-in configuration compiled into the program (config/app.json).
struct AppConfig {
    std::string product_name;
    Semver version;
    std::string identifier;
    std::string package_name;
    std::string description;
    std::vector<std::string> authors;
    std::string app_scheme; // the scheme the embedded front-end is served from
    std::string app_host;
    WindowConfig window;
    std::vector<CspDirective> csp;
    // When false the page's style nonces are not added to "style-src", so the styles a UI kit
    // injects at run time stay admitted by 'unsafe-inline'.
    bool style_nonce_in_policy = false;
    std::vector<std::string> deep_link_schemes;
    bool fs_require_literal_leading_dot = false;
    bool shell_open_enabled = false;
    std::string shell_open_pattern;
    std::vector<std::string> updater_endpoints;
    std::string updater_pubkey;
    nlohmann::json plugins; // every plug-in's object as configured

    // "vantel-app://app/" - the origin and root of the embedded front-end.
    [[nodiscard]] std::string app_origin() const;
    // The policy as one line: directives joined by "; ", sources by " ".
    [[nodiscard]] std::string csp_text() const;
};

// Builds the record from its JSON text; a missing or mistyped key, or a version that is not a
// semantic version, fails with a message naming it.
std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text);

} // namespace vantel::framework
