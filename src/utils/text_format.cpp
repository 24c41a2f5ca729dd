/*
 * Renders text for log lines: quote_text cuts, escapes and quotes one text, and debug_list does
 * the same for each item with the default limit.
 */
#include "utils/text_format.hpp"

#include <fmt/format.h>

namespace vantel::utils {

std::string quote_text(std::string_view text, std::size_t limit) {
    const auto full_size = text.size();
    if (text.size() > limit) {
        auto cut = limit;
        // text[cut] is the first byte to be dropped; a continuation byte (10xxxxxx) there means
        // the cut falls inside a character. With limit 2, "a€" moves the cut from 2 to 1 and keeps
        // "a".
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
            --cut; // never split a UTF-8 character
        }
        text = text.substr(0, cut);
    }
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed
            // and be escaped as control characters.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
    if (text.size() < full_size) {
        out += fmt::format("... ({} bytes)", full_size);
    }
    return out;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += quote_text(items[i]);
    }
    out += "]";
    return out;
}

} // namespace vantel::utils
