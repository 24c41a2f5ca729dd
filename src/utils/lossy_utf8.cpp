/*
 * Makes damaged JSON text acceptable as UTF-8 and replaces unpaired surrogate escapes inside its
 * strings. lossy_json_text() repairs the bytes first, then copies the text in one pass, tracking
 * whether it is inside a string.
 */
#include "utils/lossy_utf8.hpp"

#include <glib.h>
#include <optional>

namespace vantel::utils {

namespace {

// The value of the four hex digits at `at`, if there are four.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = g_ascii_xdigit_value(text[i]);
        if (digit < 0) {
            return std::nullopt;
        }
        // For "00e9" the value goes 0, 0, 14, 233.
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::string lossy_json_text(std::string_view document) {
    const std::string text = is_utf8(document) ? std::string(document) : lossy_utf8(document);
    constexpr std::string_view kReplacement = "\\ufffd";
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Escaped quotes are consumed by the escape branch below, so a quote seen here opens or
        // closes a string.
        if (c == '"') {
            in_string = !in_string;
        }
        if (!in_string || c != '\\' || i + 1 >= text.size()) {
            out.push_back(c);
            continue;
        }
        // An escape: copied whole, so an escaped quote or backslash is never taken for more.
        const auto unit = text[i + 1] == 'u' ? hex4(text, i + 2) : std::nullopt;
        // Other escapes, and a u without four hex digits, are copied as they are; anything
        // malformed is left for the parser to reject.
        if (!unit) {
            out.append(text, i, 2);
            ++i;
            continue;
        }
        std::size_t length = 6;
        bool valid = !is_high_surrogate(*unit) && !is_low_surrogate(*unit);
        // hex4() succeeded, so i + 6 is at most the text's size and compare() cannot throw.
        if (is_high_surrogate(*unit) && text.compare(i + 6, 2, "\\u") == 0) {
            const auto low = hex4(text, i + 8);
            valid = low && is_low_surrogate(*low);
            // D83D followed by DE00 is copied as 12 characters. D83D followed by 0041 replaces
            // just the first six, and 0041 is then examined on its own.
            length = valid ? 12 : 6;
        }
        if (valid) {
            out.append(text, i, length);
        } else {
            out.append(kReplacement);
        }
        // One less than the length, because the loop adds the last step.
        i += length - 1;
    }
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    // Returns a new string with invalid bytes replaced by U+FFFD, which must be released with
    // g_free().
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

bool is_utf8(std::string_view bytes) {
    return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) != 0;
}

} // namespace vantel::utils
