#pragma once

// Ed25519 verification (RFC 8032) of a message that is read piece by piece, so that a large file
// signed in the plain (not prehashed) form is verified in bounded memory: SHA-512(R || A || M) is
// computed as the pieces arrive, and [S]B = R + [k]A is checked at the end. The library at hand
// verifies Ed25519 only with the whole message in memory.
//
// Only public data is handled here (a signature, a public key, a published file), so the curve
// arithmetic need not run in constant time.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vantel::framework::updater {

class Ed25519StreamVerifier {
public:
    Ed25519StreamVerifier(const std::array<std::uint8_t, 32>& public_key,
                          const std::array<std::uint8_t, 64>& signature);
    ~Ed25519StreamVerifier();
    Ed25519StreamVerifier(const Ed25519StreamVerifier&) = delete;
    Ed25519StreamVerifier& operator=(const Ed25519StreamVerifier&) = delete;

    // The next piece of the message.
    void update(std::string_view piece);
    // Whether the signature holds for the whole message given; call once, after the last piece.
    [[nodiscard]] bool verify();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vantel::framework::updater
