/*
 * Finds the service address, the desktop secret and the update address, and refuses values that
 * break their rules. For each value a non-empty environment variable wins over installation.json;
 * the update address has a built-in default besides. Values are checked after the choice, so both
 * sources meet the same rules. URL checks go through split_url, whose parts feed https_or_loopback
 * and the callers. Failures come back as text in std::expected, and the first one found ends the
 * load.
 */
#include "platform/installation_settings.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "utils/json_decode.hpp"
#include "utils/parsed_url.hpp"

namespace vantel::platform {

namespace {

struct InstallationFile {
    std::optional<std::string> api_base_url;
    std::optional<std::string> desktop_secret;
    std::optional<std::string> update_url;
};

void read_fields(utils::json_decode::Fields& f, InstallationFile& r) {
    f.optional("api_base_url", r.api_base_url);
    f.optional("desktop_secret", r.desktop_secret);
    f.optional("update_url", r.update_url);
}

bool is_loopback_host(std::string host) {
    // Host names compare without regard to case. The unsigned char parameter keeps tolower defined
    // for bytes above 127.
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    // 127.0.0.0/8 in dotted-quad form.
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a == 127 &&
           b < 256 && c < 256 && d < 256;
}

struct UrlParts {
    std::optional<std::string> scheme;
    std::optional<std::string> host;
    std::optional<std::string> path;
    bool has_extras = false; // credentials, a query or a fragment
};

// A result holds both scheme and host, so callers may dereference those two without testing; path
// stays optional.
std::optional<UrlParts> split_url(const std::string& url) {
    const auto parsed = utils::ParsedUrl::parse(url);
    if (!parsed) {
        return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = parsed->part(CURLUPART_SCHEME);
    parts.host = parsed->part(CURLUPART_HOST);
    parts.path = parsed->part(CURLUPART_PATH);
    parts.has_extras = parsed->part(CURLUPART_QUERY) || parsed->part(CURLUPART_FRAGMENT) ||
                       parsed->part(CURLUPART_USER);
    if (!parts.scheme || !parts.host) {
        return std::nullopt;
    }
    return parts;
}

bool https_or_loopback(const UrlParts& parts) {
    return *parts.scheme == "https" || (*parts.scheme == "http" && is_loopback_host(*parts.host));
}

// Declared early because load_update_url uses it above its definition; both unnamed namespaces of
// this source are one and the same.
InstallationFile read_installation_file_or_empty(const std::filesystem::path& config_dir,
                                                 std::string& error);

} // namespace

bool is_https_or_loopback(const std::string& url) {
    const auto parts = split_url(url);
    return parts && https_or_loopback(*parts);
}

std::expected<void, std::string> check_api_base_url(const std::string& url) {
    const auto bad = [](const std::string& why) {
        return std::unexpected("Invalid installation setting api_base_url: " + why);
    };
    const auto parts = split_url(url);
    if (!parts) {
        return bad("not an absolute URL");
    }
    if (!https_or_loopback(*parts)) {
        return bad("must use https (http only for a loopback host)");
    }
    if (parts->has_extras) {
        return bad("must not carry credentials, a query or a fragment");
    }
    // An https URL whose host is v2 and that has no path ends in "/v2" as text, so the parsed path
    // is tested too. A bare "#" or "?" after the path is caught by the text test.
    if (!url.ends_with("/v2") || !parts->path || !parts->path->ends_with("/v2")) {
        return bad("the path must end in \"/v2\" without a trailing slash");
    }
    return {};
}

std::expected<std::string, std::string> load_update_url(const EnvReader& env,
                                                        const std::filesystem::path& config_dir,
                                                        const std::string& builtin) {
    std::string url = builtin;
    // An empty variable falls through to the file, but an update_url in the file replaces builtin
    // even when empty. With the variable set the file is not read, so a broken one cannot fail the
    // call.
    if (auto value = env("VANTEL_UPDATE_URL"); value && !value->empty()) {
        url = *value;
    } else {
        std::string error;
        auto file = read_installation_file_or_empty(config_dir, error);
        if (!error.empty()) {
            return std::unexpected(error);
        }
        if (file.update_url) {
            url = *file.update_url;
        }
    }
    const auto parts = split_url(url);
    if (!parts || !https_or_loopback(*parts) || parts->has_extras) {
        return std::unexpected(std::string(
            "Invalid installation setting update_url: must be an absolute https URL (http only "
            "for a loopback host) without credentials, a query or a fragment"));
    }
    return url;
}

std::expected<void, std::string> check_desktop_secret(const std::string& secret) {
    // Uppercase digits fail too: 32 characters with one "A" among them are refused.
    const bool ok = secret.size() == 32 && std::all_of(secret.begin(), secret.end(), [](char c) {
                        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                    });
    if (!ok) {
        return std::unexpected(std::string(
            "Invalid installation setting desktop_secret: expected 32 lowercase hexadecimal "
            "characters"));
    }
    return {};
}

// Takes the config folder from the same env, so an XDG_CONFIG_HOME supplied by the caller also
// decides where the file is looked for.
std::expected<InstallationSettings, std::string> load_installation_settings(const EnvReader& env) {
    return load_installation_settings(env, resolve_user_folders(env).config);
}

namespace {

// The file's settings; none when it does not exist. A file that cannot be read or decoded sets
// `error`.
InstallationFile read_installation_file_or_empty(const std::filesystem::path& config_dir,
                                                 std::string& error) {
    const auto file_path = config_dir / kInstallationFile;
    std::error_code ec;
    if (!std::filesystem::exists(file_path, ec)) {
        return {};
    }
    // A folder opens like a file here and reads as nothing: it is unreadable, not bad JSON.
    if (!std::filesystem::is_regular_file(file_path, ec)) {
        error = "Cannot read " + file_path.string() + ": not a file";
        return {};
    }
    std::ifstream in(file_path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A failed open shows in the state of `in`. An empty file sets the failure state of `text`
    // only, so it passes here and reaches the decoder as empty text.
    if (!in) {
        error = "Cannot read " + file_path.string();
        return {};
    }
    auto decoded = utils::json_decode::decode_text<InstallationFile>(text.str());
    if (!decoded) {
        error = "Invalid " + file_path.string() + ": " + decoded.error().to_string();
        return {};
    }
    return std::move(*decoded);
}

} // namespace

std::expected<InstallationSettings, std::string>
load_installation_settings(const EnvReader& env, const std::filesystem::path& config_dir) {
    std::string error;
    // Read before the environment is asked, so an invalid file fails the load even when both
    // variables are set.
    const InstallationFile file = read_installation_file_or_empty(config_dir, error);
    if (!error.empty()) {
        return std::unexpected(error);
    }
    InstallationSettings settings;
    // Tries the variable, then the file. Only the variable is tested for emptiness; an empty file
    // value is returned and left to the checks below.
    const auto pick = [&](const char* variable, const std::optional<std::string>& from_file,
                          const char* name) -> std::expected<std::string, std::string> {
        if (auto value = env(variable); value && !value->empty()) {
            return *value;
        }
        if (from_file) {
            return *from_file;
        }
        return std::unexpected(std::string("Missing installation setting ") + name + " (set " +
                               variable + " or " + kInstallationFile + ")");
    };
    auto url = pick("VANTEL_API_BASE_URL", file.api_base_url, "api_base_url");
    if (!url) {
        return std::unexpected(url.error());
    }
    auto secret = pick("VANTEL_DESKTOP_SECRET", file.desktop_secret, "desktop_secret");
    if (!secret) {
        return std::unexpected(secret.error());
    }
    // Both values are picked before either is checked, so a missing secret is reported ahead of a
    // malformed URL.
    if (auto ok = check_api_base_url(*url); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = check_desktop_secret(*secret); !ok) {
        return std::unexpected(ok.error());
    }
    return InstallationSettings{std::move(*url), std::move(*secret)};
}

} // namespace vantel::platform
