#include "platform/installation_settings.hpp"

#include <algorithm>
#include <curl/curl.h>
#include <fstream>
#include <optional>
#include <sstream>

#include "utils/json_decode.hpp"

namespace vantel::platform {

namespace {

struct InstallationFile {
    std::optional<std::string> api_base_url;
    std::optional<std::string> desktop_secret;
};

void read_fields(utils::json_decode::Fields& f, InstallationFile& r) {
    f.optional("api_base_url", r.api_base_url);
    f.optional("desktop_secret", r.desktop_secret);
}

std::optional<std::string> url_part(CURLU* handle, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string out(value);
    curl_free(value);
    return out;
}

bool is_loopback_host(std::string host) {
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

} // namespace

std::expected<void, std::string> check_api_base_url(const std::string& url) {
    const auto bad = [](const std::string& why) {
        return std::unexpected("Invalid installation setting api_base_url: " + why);
    };
    CURLU* handle = curl_url();
    if (handle == nullptr) {
        return bad("cannot be parsed");
    }
    const bool parsed = curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    const auto scheme = parsed ? url_part(handle, CURLUPART_SCHEME) : std::nullopt;
    const auto host = parsed ? url_part(handle, CURLUPART_HOST) : std::nullopt;
    const auto path = parsed ? url_part(handle, CURLUPART_PATH) : std::nullopt;
    const bool has_extras =
        parsed && (url_part(handle, CURLUPART_QUERY) || url_part(handle, CURLUPART_FRAGMENT) ||
                   url_part(handle, CURLUPART_USER));
    curl_url_cleanup(handle);
    if (!parsed || !scheme || !host) {
        return bad("not an absolute URL");
    }
    if (*scheme != "https" && !(*scheme == "http" && is_loopback_host(*host))) {
        return bad("must use https (http only for a loopback host)");
    }
    if (has_extras) {
        return bad("must not carry credentials, a query or a fragment");
    }
    if (!url.ends_with("/v2") || !path || !path->ends_with("/v2")) {
        return bad("the path must end in \"/v2\" without a trailing slash");
    }
    return {};
}

std::expected<void, std::string> check_desktop_secret(const std::string& secret) {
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

std::expected<InstallationSettings, std::string> load_installation_settings(const EnvReader& env) {
    return load_installation_settings(env, resolve_user_folders(env).config);
}

std::expected<InstallationSettings, std::string>
load_installation_settings(const EnvReader& env, const std::filesystem::path& config_dir) {
    InstallationFile file;
    const auto file_path = config_dir / kInstallationFile;
    std::error_code ec;
    if (std::filesystem::exists(file_path, ec)) {
        std::ifstream in(file_path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) {
            return std::unexpected("Cannot read " + file_path.string());
        }
        auto decoded = utils::json_decode::decode_text<InstallationFile>(text.str());
        if (!decoded) {
            return std::unexpected("Invalid " + file_path.string() + ": " +
                                   decoded.error().to_string());
        }
        file = std::move(*decoded);
    }
    InstallationSettings settings;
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
    if (auto ok = check_api_base_url(*url); !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = check_desktop_secret(*secret); !ok) {
        return std::unexpected(ok.error());
    }
    return InstallationSettings{std::move(*url), std::move(*secret)};
}

} // namespace vantel::platform
