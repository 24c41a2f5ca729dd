#include "standin/support.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <stdexcept>
#include <vector>

namespace vantel::standin::support {

namespace {

// Throws when the generator fails, so a caller never gets the zero-filled buffer as if it were
// random. A count of 0 gives an empty result.
std::vector<unsigned char> random_bytes(std::size_t count) {
    std::vector<unsigned char> out(count);
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
        throw std::runtime_error("random source failed");
    }
    return out;
}

// Writes the high half of each byte first and keeps leading zeros: 0x0a becomes "0a". The result
// always has two digits per byte.
std::string to_hex(const unsigned char* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

} // namespace

std::string random_hex(std::size_t bytes) {
    const auto data = random_bytes(bytes);
    return to_hex(data.data(), data.size());
}

// The text is longer than the byte count: 32 bytes give 43 characters once the padding is gone.
std::string random_token(std::size_t bytes) {
    const auto data = random_bytes(bytes);
    return base64url(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::string new_object_id() {
    // Seconds since the epoch, then a process-wide counter behind a random middle part, so ids
    // sort roughly by creation and never repeat within a run.
    static const std::string middle = random_hex(5);
    static std::atomic<std::uint32_t> counter{0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // The mask keeps the counter to six digits; beyond 0xffffff it starts again at 0 instead of
    // lengthening the id. The atomic increment gives concurrent callers different numbers.
    return fmt::format("{:08x}{}{:06x}", static_cast<std::uint32_t>(seconds), middle,
                       counter.fetch_add(1) & 0xffffff);
}

std::string base64(std::string_view data) {
    // Four characters for each started group of three bytes: 9 bytes need 12, 10 bytes need 16,
    // none need 0.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator and is
    // not part of the returned count.
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(data.data()),
                                        static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::string base64url(std::string_view data) {
    std::string out = base64(data);
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    for (char& c : out) {
        if (c == '+') {
            c = '-';
        } else if (c == '/') {
            c = '_';
        }
    }
    return out;
}

// Encodes the 32 raw bytes of the digest, not their hexadecimal form, which gives 43 characters.
std::string pkce_challenge(std::string_view verifier) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
    return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string sha256_hex(std::string_view data) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
    return to_hex(digest.data(), digest.size());
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
    // Sized for the largest digest OpenSSL has; `length` receives the bytes really written, 32 for
    // SHA-256, and only those are converted.
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(),
         &length);
    return to_hex(out.data(), length);
}

bool equal_secret(std::string_view a, std::string_view b) {
    // The sizes must be compared first, because CRYPTO_memcmp reads a.size() bytes from both
    // texts.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string url_encode(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Works byte by byte on unsigned values, so a UTF-8 "é" becomes %C3%A9 and a space %20. A
        // negative char would not format as two digits.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '_' || u == '.' || u == '~') {
            out.push_back(c);
        } else {
            out += fmt::format("%{:02X}", u);
        }
    }
    return out;
}

} // namespace vantel::standin::support
