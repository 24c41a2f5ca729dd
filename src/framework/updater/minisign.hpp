#pragma once

// Verification of minisign signatures (Ed25519), the signature format of the update feed.
//
// A public key file is two lines: "untrusted comment: ..." and the Base64 of
// "Ed" + key id (8 bytes) + Ed25519 public key (32 bytes). The built-in configuration holds
// the Base64 of that whole file.
//
// A signature file (".minisig") is four lines:
//   untrusted comment: <anything, not covered by any signature>
//   Base64 of  algorithm (2 bytes) + key id (8 bytes) + signature (64 bytes)
//   trusted comment: <text>
//   Base64 of  the global signature (64 bytes)
// The algorithm "Ed" signs the file's bytes; "ED" (the prehashed form, minisign's default)
// signs the file's BLAKE2b-512 digest. The global signature signs the 64 signature bytes
// followed by the trusted comment's text, so the trusted comment cannot be altered either.
// A file verifies only when the key ids match and both signatures verify.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantel::framework::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false; // "ED": the signature covers the BLAKE2b-512 digest of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// `encoded` is the Base64 of the public key file, as configured.
std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view encoded);

// `text` is the content of a ".minisig" file.
std::expected<MinisignSignature, std::string> parse_signature(std::string_view text);

// The key id as minisign prints it (the little-endian number in upper-case hexadecimal).
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Checks that the signature is made with the key and that its trusted comment is the signed
// one; needs no file.
std::expected<void, std::string> verify_trusted_comment(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature);

// Verifies the file at `path` against the signature and the key (the trusted comment as well);
// reads the file from disk piece by piece, in either form, so its size does not matter.
std::expected<void, std::string> verify_file(const MinisignPublicKey& key,
                                             const MinisignSignature& signature,
                                             const std::filesystem::path& path);

} // namespace vantel::framework::updater
