/*
 * Turns the configuration's JSON text into a checked AppConfig, and writes versions and the
 * content security policy back out as text. parse_app_config copies each required key through one
 * shared lambda that remembers only the first failure, so the reading goes on and the error is
 * returned near the end. Optional settings read through get_or take a default instead of failing.
 * The version is held as plain text until the required keys are known to be present, and only then
 * goes through Semver::parse.
 */
#include "framework/app_config.hpp"

#include <cctype>
#include <charconv>
#include <fmt/format.h>

namespace vantel::framework {

namespace {

// Reads one numeric part of a version; `text` is the whole version and serves only the error
// message. The part must be used up to its end, so "3x" fails, and a leading zero is refused: "0"
// passes, "01" does not. A number too large for 64 bits fails through `ec`.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part,
                                                       std::string_view text) {
    std::uint64_t value = 0;
    const auto* end = part.data() + part.size();
    auto [ptr, ec] = std::from_chars(part.data(), end, value);
    if (part.empty() || ec != std::errc{} || ptr != end || (part.size() > 1 && part[0] == '0')) {
        return std::unexpected(fmt::format("invalid version \"{}\"", text));
    }
    return value;
}

// Checks a dot-separated list such as "rc.1": each piece between dots must be non-empty and hold
// only letters, digits or hyphens. "rc..1" fails on its empty middle piece.
bool valid_identifiers(std::string_view ids) {
    if (ids.empty()) {
        return false;
    }
    std::size_t start = 0;
    while (true) {
        const auto dot = ids.find('.', start);
        const auto id = ids.substr(start, dot == std::string_view::npos ? ids.npos : dot - start);
        if (id.empty()) {
            return false;
        }
        for (char c : id) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char can hold for bytes above 127.
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) {
                return false;
            }
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        // After a trailing dot, `start` equals the length; substr allows that and gives an empty
        // piece, which the next round refuses.
        start = dot + 1;
    }
}

template <typename T>
std::expected<T, std::string> get(const nlohmann::json& obj, const char* key) {
    // Tested apart from the conversion so that the message tells a missing key from a mistyped
    // one. A value that is not an object counts as lacking the key.
    if (!obj.is_object() || !obj.contains(key)) {
        return std::unexpected(fmt::format("missing key \"{}\"", key));
    }
    try {
        return obj.at(key).get<T>();
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(fmt::format("key \"{}\" has the wrong type", key));
    }
}

// A mistyped value gives the fallback just as a missing one does, so a wrong type in an optional
// key is not reported.
template <typename T> T get_or(const nlohmann::json& obj, const char* key, T fallback) {
    auto value = get<T>(obj, key);
    return value ? *value : fallback;
}

} // namespace

std::expected<Semver, std::string> Semver::parse(std::string_view text) {
    Semver v;
    std::string_view core = text;
    // The build part has to come off first because it may contain a hyphen: in "1.2.3+a-b" the
    // search for '-' would otherwise cut inside the build text.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        if (!valid_identifiers(v.build)) {
            return std::unexpected(fmt::format("invalid version \"{}\"", text));
        }
    }
    // Only the first hyphen separates, so "1.0.0-x-y" has the pre-release text "x-y".
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (!valid_identifiers(v.pre)) {
            return std::unexpected(fmt::format("invalid version \"{}\"", text));
        }
    }
    const auto first = core.find('.');
    // Without a first dot the second search is skipped, since npos + 1 would wrap to 0 and start
    // over.
    const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) {
        return std::unexpected(fmt::format("invalid version \"{}\"", text));
    }
    auto major = parse_number(core.substr(0, first), text);
    auto minor = parse_number(core.substr(first + 1, second - first - 1), text);
    auto patch = parse_number(core.substr(second + 1), text);
    if (!major || !minor || !patch) {
        return std::unexpected(fmt::format("invalid version \"{}\"", text));
    }
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::string Semver::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) {
        out += "-" + pre;
    }
    if (!build.empty()) {
        out += "+" + build;
    }
    return out;
}

std::string AppConfig::app_origin() const {
    return fmt::format("{}://{}/", app_scheme, app_host);
}

std::string AppConfig::csp_text() const {
    std::string out;
    for (const auto& [name, sources] : csp) {
        // Text already written means an earlier directive exists, so the separator never leads or
        // trails.
        if (!out.empty()) {
            out += "; ";
        }
        out += name;
        for (const auto& source : sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

std::expected<AppConfig, std::string> parse_app_config(std::string_view json_text) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // test catches.
    const auto doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return std::unexpected(std::string("the configuration is not a JSON object"));
    }
    AppConfig config;
    std::string failure;
    auto take = [&](auto& field, const nlohmann::json& obj, const char* key) {
        using T = std::remove_reference_t<decltype(field)>;
        auto value = get<T>(obj, key);
        if (!value) {
            // Later failures are dropped, so the message names the first bad key in reading order;
            // the field keeps its default.
            if (failure.empty()) {
                failure = value.error();
            }
            return;
        }
        field = std::move(*value);
    };
    std::string version;
    take(config.product_name, doc, "productName");
    take(version, doc, "version");
    take(config.identifier, doc, "identifier");
    take(config.package_name, doc, "packageName");
    take(config.description, doc, "description");
    take(config.authors, doc, "authors");
    take(config.app_scheme, doc, "appScheme");
    take(config.app_host, doc, "appHost");
    // A missing section becomes an empty object, so the required reads below report it as the
    // missing key "label".
    const auto window = doc.value("window", nlohmann::json::object());
    take(config.window.label, window, "label");
    take(config.window.url, window, "url");
    take(config.window.title, window, "title");
    take(config.window.width, window, "width");
    take(config.window.height, window, "height");
    take(config.window.min_width, window, "minWidth");
    take(config.window.min_height, window, "minHeight");
    config.window.center = get_or(window, "center", true);
    config.window.resizable = get_or(window, "resizable", true);
    config.window.visible = get_or(window, "visible", true);
    config.window.focus = get_or(window, "focus", true);
    config.window.decorations = get_or(window, "decorations", true);
    config.window.devtools = get_or(window, "devtools", false);
    const auto security = doc.value("security", nlohmann::json::object());
    take(config.csp, security, "csp");
    config.style_nonce_in_policy = get_or(security, "styleNonceInPolicy", false);
    config.plugins = doc.value("plugins", nlohmann::json::object());
    const auto& plugins = config.plugins;
    const auto deep_link = plugins.value("deep-link", nlohmann::json::object());
    take(config.deep_link_schemes, deep_link.value("desktop", nlohmann::json::object()), "schemes");
    // An absent setting gives true here, although the field itself starts as false.
    config.fs_require_literal_leading_dot =
        get_or(plugins.value("fs", nlohmann::json::object()), "requireLiteralLeadingDot", true);
    const auto shell = plugins.value("shell", nlohmann::json::object());
    config.shell_open_enabled = get_or(shell, "open", false);
    config.shell_open_pattern = get_or<std::string>(shell, "openPattern", "");
    const auto updater = plugins.value("updater", nlohmann::json::object());
    take(config.updater_endpoints, updater, "endpoints");
    take(config.updater_pubkey, updater, "pubkey");
    // Must come before the version is parsed, or a missing "version" would be reported as an
    // invalid empty one.
    if (!failure.empty()) {
        return std::unexpected(failure);
    }
    auto parsed = Semver::parse(version);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    config.version = *parsed;
    // A disabled rule may leave the pattern out; an enabled one may not.
    if (config.shell_open_enabled && config.shell_open_pattern.empty()) {
        return std::unexpected(std::string("the shell plug-in's open rule has no pattern"));
    }
    return config;
}

} // namespace vantel::framework
