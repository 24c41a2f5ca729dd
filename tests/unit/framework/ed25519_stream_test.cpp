// The streamed Ed25519 verification against the library's own signatures: it accepts exactly
// what the library signs, whatever the pieces, and refuses any changed byte.
#include <gtest/gtest.h>

#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string>
#include <vector>

#include "framework/updater/ed25519_stream.hpp"

namespace vantel::framework::updater {
namespace {

struct Signed {
    std::array<std::uint8_t, 32> public_key{};
    std::array<std::uint8_t, 64> signature{};
};

// Makes a new key pair on each call, so signatures and keys differ from run to run and the tests
// can't rely on fixed bytes.
Signed sign(const std::string& message) {
    Signed out;
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t sig_size = out.signature.size();
    std::size_t key_size = out.public_key.size();
    // The digest argument stays null because Ed25519 does its own hashing; OpenSSL takes the whole
    // message in the single EVP_DigestSign call.
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key), 1);
    EXPECT_EQ(EVP_DigestSign(ctx, out.signature.data(), &sig_size,
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()),
              1);
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, out.public_key.data(), &key_size), 1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return out;
}

bool verify(const Signed& s, const std::string& message, std::size_t piece) {
    Ed25519StreamVerifier verifier(s.public_key, s.signature);
    // The last substr is cut at the end of the message, so a shorter final piece is fine. An empty
    // message never enters the loop and is verified without an update. `piece` must not be zero,
    // or the loop would not advance.
    for (std::size_t at = 0; at < message.size(); at += piece) {
        verifier.update(std::string_view(message).substr(at, piece));
    }
    return verifier.verify();
}

TEST(Ed25519StreamVerifier, AcceptsTheLibrarysSignaturesAndRefusesAnyChange) {
    // With pieces of 1 << 16 = 65536 bytes, only the 70000-byte message is split, into 65536 and
    // 4464 bytes. Pieces of 7 split the others from 63 bytes up.
    for (const std::size_t size : {0UL, 1UL, 63UL, 64UL, 1000UL, 70000UL}) {
        std::string message(size, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(message.data()), static_cast<int>(size));
        const Signed good = sign(message);
        SCOPED_TRACE(size);
        EXPECT_TRUE(verify(good, message, 1 << 16));
        EXPECT_TRUE(verify(good, message, 7));
        if (size > 0) {
            auto changed = message;
            changed[size / 2] ^= 0x01;
            EXPECT_FALSE(verify(good, changed, 1 << 16)) << "message";
        }
        // Bytes 0 and 31 are the ends of R, the first half of the signature; 32 and 63 are the
        // ends of S, the second half.
        for (const std::size_t byte : {0UL, 31UL, 32UL, 63UL}) {
            auto bad = good;
            bad.signature[byte] ^= 0x10;
            EXPECT_FALSE(verify(bad, message, 1 << 16)) << "signature byte " << byte;
        }
        auto other_key = good;
        other_key.public_key[5] ^= 0x01;
        EXPECT_FALSE(verify(other_key, message, 1 << 16)) << "key";
    }
}

TEST(Ed25519StreamVerifier, RefusesAnSAtOrAboveTheGroupOrder) {
    const std::string message = "vantel";
    Signed s = sign(message);
    // S + L: the same point, but no canonical S (a malleated signature).
    static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                                0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    unsigned carry = 0;
    // Adds the two little-endian numbers byte by byte from the lowest. For example 0xff + 0xed =
    // 0x1ec stores 0xec and carries 1.
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = s.signature[32 + i] + kOrder[i] + carry;
        s.signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // A carry out of the top byte would mean the sum had wrapped and was no longer S + L. S and L
    // are both below 2^253, so a signature from the library leaves no carry.
    if (carry == 0) {
        EXPECT_FALSE(verify(s, message, 64));
    }
}

} // namespace
} // namespace vantel::framework::updater
