/*
 * Converts between bytes and Base64 text. Decoding checks length, padding and alphabet itself and
 * then leaves the conversion to OpenSSL; encoding is done by hand, three bytes to four characters,
 * because the URL alphabet without padding is wanted.
 */
#include "utils/base64.hpp"

#include <algorithm>
#include <openssl/evp.h>
#include <string>

namespace vantel::utils {

std::optional<std::string> decode_base64(std::string_view text) {
    const auto valid = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    };
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    // Counts at most two signs; a third stays in the body and fails the alphabet check there.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const auto body = text.substr(0, text.size() - padding);
    // Needed because EVP_DecodeBlock itself tolerates white space around the text.
    if (!std::all_of(body.begin(), body.end(), valid)) {
        return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    if (text.empty()) {
        return out;
    }
    // EVP_DecodeBlock counts padding as zero bytes; drop them afterwards.
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0 || static_cast<std::size_t>(written) < padding) {
        return std::nullopt;
    }
    // "aGVsbG8=" has 8 characters: 6 bytes are written, 1 is padding, 5 remain.
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

std::string encode_base64url(std::string_view bytes) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The exact length, rounded up: 1 byte gives 2 characters, 2 give 3, 3 give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    // Plain char may be signed; without the cast, bytes from 0x80 up would spill ones into the
    // higher bits.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (at(i) << 16U) | (at(i + 1) << 8U) | at(i + 2);
        out += kAlphabet[(v >> 18U) & 63U];
        out += kAlphabet[(v >> 12U) & 63U];
        out += kAlphabet[(v >> 6U) & 63U];
        out += kAlphabet[v & 63U];
    }
    const std::size_t rest = bytes.size() - i;
    // The missing low bits are zero. A single byte 0xFF gives the indexes 63 and 48, so "_w".
    if (rest > 0) {
        unsigned v = at(i) << 16U;
        if (rest == 2) {
            v |= at(i + 1) << 8U;
        }
        out += kAlphabet[(v >> 18U) & 63U];
        out += kAlphabet[(v >> 12U) & 63U];
        if (rest == 2) {
            out += kAlphabet[(v >> 6U) & 63U];
        }
    }
    return out;
}

} // namespace vantel::utils
