#include "utils/base64.hpp"

#include <algorithm>
#include <openssl/evp.h>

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
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    const auto body = text.substr(0, text.size() - padding);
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
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

} // namespace vantel::utils
