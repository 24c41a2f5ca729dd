/*
 * Feeds bytes to an OpenSSL digest context as they arrive and can give the hex digest at any point
 * in between. The usable flag ties the steps together: start() sets it, a failed update clears it,
 * and hex() then gives nothing until reset() starts the context again. A moved-from stream has no
 * context, so it must be assigned to before it is used again.
 */
#include "utils/sha256_stream.hpp"

#include <array>
#include <openssl/evp.h>

namespace vantel::utils {

// A context that failed to start (no memory, no SHA-256 in the OpenSSL build) stays unusable:
// its digest is nothing.
struct Sha256Stream::Context {
    Context() : md(EVP_MD_CTX_new()) { start(); }
    ~Context() { EVP_MD_CTX_free(md); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // EVP_DigestInit_ex also restarts a context that is already in use, which is how reset() drops
    // earlier bytes.
    void start() { usable = md != nullptr && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1; }

    EVP_MD_CTX* md;
    bool usable = false;
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {}
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::update(std::string_view bytes) {
    if (context_->usable && !bytes.empty()) {
        context_->usable = EVP_DigestUpdate(context_->md, bytes.data(), bytes.size()) == 1;
    }
}

void Sha256Stream::reset() {
    context_->start();
}

std::optional<std::string> Sha256Stream::hex() const {
    if (!context_->usable) {
        return std::nullopt;
    }
    // Finalising ends a context, so it is done on a copy and the stream can take more bytes
    // afterwards.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    const bool done = copy != nullptr && EVP_MD_CTX_copy_ex(copy, context_->md) == 1 &&
                      EVP_DigestFinal_ex(copy, digest.data(), &length) == 1;
    EVP_MD_CTX_free(copy);
    if (!done) {
        return std::nullopt;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half comes first: byte 0xba gives 'b', then 'a'.
        text.push_back(kDigits[digest[i] >> 4]);
        text.push_back(kDigits[digest[i] & 0x0f]);
    }
    return text;
}

} // namespace vantel::utils
