/*
 * Recognises sign-in callback URLs, stores their code and state in a hand-off file, and shortens
 * such secrets for log lines. A URL is parsed, its query split and form-decoded, and the resulting
 * pair serialised to JSON and written atomically. The same pair can be read back from that JSON
 * through the strict decoder. At start-up the command-line arguments take this path straight to
 * the file.
 */
#include "lib/pending_auth.hpp"

#include <algorithm>
#include <cctype>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "lib/callback_delivery.hpp"
#include "platform/folders.hpp"
#include "utils/atomic_file.hpp"
#include "utils/json_decode.hpp"
#include "utils/log.hpp"
#include "utils/parsed_url.hpp"
#include "utils/text_format.hpp"

namespace vantel::lib {

namespace {

spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::lib::pending_auth");
}

// Gives -1 for a character that is not a hex digit, which the decoder uses to tell a malformed
// escape from a real one.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "+" as a space, percent escapes decoded (a malformed escape stays as it is), then bytes that
// are not UTF-8 replaced by U+FFFD.
std::string form_decode(std::string_view raw) {
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
                   hex_value(raw[i + 2]) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, which is "/".
            bytes.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
            // Steps over the two digits, and the loop's own increment passes the percent sign.
            // Decoded bytes are not looked at again, so "%252F" becomes "%2F" and not "/".
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    // The repair waits until all bytes are decoded, because one character may be spread over
    // several escapes, as in "%C3%A9". GLib allocates the result, so it has to be released with
    // g_free.
    std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), g_free);
    return valid ? std::string(valid.get()) : std::string();
}

// Length of the longest prefix of `text` of at most `limit` bytes that ends on a character
// boundary.
std::size_t utf8_cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    std::size_t cut = limit;
    // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // would split a character, so it moves back. With a limit of 8 and a two-byte character at
    // bytes 7 and 8, the cut ends up at 7.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return cut;
}

} // namespace

std::filesystem::path pending_auth_path_in(const std::filesystem::path& data_dir) {
    std::error_code ignored;
    std::filesystem::create_directories(data_dir, ignored);
    return data_dir / kPendingAuthFileName;
}

std::filesystem::path pending_auth_path() {
    return pending_auth_path_in(platform::resolve_user_folders().data);
}

// dump() throws when a string is not valid UTF-8; the catch turns that into an error text for the
// caller.
std::expected<std::string, std::string> serialize_pending_auth(const PendingAuthCallback& pair) {
    try {
        nlohmann::ordered_json json;
        json["code"] = pair.code;
        json["state"] = pair.state;
        return json.dump();
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

// The key names must stay the same as those serialize_pending_auth writes, or a file written here
// can no longer be read back.
void read_fields(utils::json_decode::Fields& fields, PendingAuthCallback& pair) {
    fields.required("code", pair.code);
    fields.required("state", pair.state);
}

std::expected<PendingAuthCallback, std::string> parse_pending_auth(std::string_view text) {
    auto pair = utils::json_decode::decode_text<PendingAuthCallback>(text);
    if (!pair) {
        return std::unexpected(pair.error().to_string());
    }
    return std::move(*pair);
}

bool has_callback_prefix(std::string_view text) {
    return text.starts_with(kCallbackPrefix);
}

// Pieces are split before they are decoded, so an encoded "%26" or "%3D" stays part of its value.
// "a=1&&b" gives (a, 1) and (b, empty): empty pieces are skipped, and a key without "=" gets an
// empty value.
std::vector<std::pair<std::string, std::string>> decode_form_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop. A start equal to the size, as
    // after a trailing "&", is still valid for substr and gives an empty piece.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        const std::string_view piece = query.substr(start, end - start);
        if (!piece.empty()) {
            // The first "=" separates name and value; later ones belong to the value, so
            // "state=a=b" gives "a=b".
            const std::size_t eq = piece.find('=');
            const std::string_view name = piece.substr(0, eq);
            const std::string_view value =
                eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
            pairs.emplace_back(form_decode(name), form_decode(value));
        }
        start = end + 1;
    }
    return pairs;
}

std::optional<PendingAuthCallback> parse_auth_callback(std::string_view text) {
    const auto url =
        utils::ParsedUrl::parse(std::string(text), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
    if (!url) {
        return std::nullopt;
    }
    if (url->part(CURLUPART_HOST) != "auth" || url->part(CURLUPART_PATH) != "/callback") {
        return std::nullopt;
    }
    std::map<std::string, std::string> values;
    for (auto& [key, value] : decode_form_query(url->part(CURLUPART_QUERY).value_or(""))) {
        // Assignment lets a later repeat overwrite the earlier value; emplace would keep the first
        // one.
        values[key] = std::move(value);
    }
    const auto code = values.find("code");
    const auto state = values.find("state");
    if (code == values.end() || state == values.end()) {
        return std::nullopt;
    }
    return PendingAuthCallback{code->second, state->second};
}

std::expected<void, std::string> write_pending_auth_file(const std::filesystem::path& path,
                                                         const PendingAuthCallback& pair) {
    // Serialising comes first, so a pair that cannot be encoded leaves the existing file
    // untouched.
    auto text = serialize_pending_auth(pair);
    if (!text) {
        return std::unexpected(text.error());
    }
    return utils::write_file_atomically(path, *text, kPendingAuthFileMode);
}

std::string redact_code(std::string_view code) {
    return std::string(code.substr(0, utf8_cut(code, 8)));
}

std::string redact_callback_text(std::string_view text) {
    static constexpr std::string_view kScheme = "vantel://";
    static constexpr std::string_view kUrlEnd = "\"' \t\r\n,]";
    // The scheme is matched in any case, as the deep-link handler accepts it.
    std::string lower(text);
    // Lowercasing byte by byte keeps the length, so positions found in the copy also hold in the
    // original, from which the output is cut with its case intact.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = lower.find(kScheme, pos);
        if (start == std::string_view::npos) {
            break;
        }
        // The URL ends at the first quote, blank, comma or closing bracket, which lets it be
        // picked out of a printed argument list or a JSON text.
        std::size_t end = text.find_first_of(kUrlEnd, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // A "?" beyond the end of this URL belongs to later text, so a URL without a query is
        // copied unchanged.
        const std::size_t query = text.find('?', start);
        if (query != std::string_view::npos && query < end) {
            // The whole query: its keys may be percent-encoded, its values quoted or spaced.
            out.append(text.substr(pos, query - pos));
            out += "?[redacted]";
        } else {
            out.append(text.substr(pos, end - pos));
        }
        // The character that ended the URL is not consumed; it is copied together with the text
        // that follows.
        pos = end;
    }
    out.append(text.substr(std::min(pos, text.size())));
    return out;
}

void handoff_cli_args(const std::vector<std::string>& args, const std::filesystem::path& data_dir) {
    const CallbackSource source{logger(), true, "Detected deep link URL in CLI args: {}", {}};
    // The path is built inside the callback, so the data folder is created when a callback turns
    // up and not on an ordinary start.
    for_each_callback(args, source, [&](const PendingAuthCallback& pair) {
        write_handoff_file(pending_auth_path_in(data_dir), pair, logger(),
                           "Pre-init: failed to write pending auth: {}",
                           "Pre-init: wrote pending auth to {}");
    });
}

} // namespace vantel::lib
