/*
 * Parses minisign keys and signatures and checks a file against them. The two parsers decode
 * Base64 and cut the result into fixed-size fields after checking its length. verify_file() first
 * has verify_trusted_comment() compare the key ids and check the global signature, and only then
 * reads the file. The prehashed form hashes the file and verifies the digest with OpenSSL, while
 * the legacy form streams the bytes through Ed25519StreamVerifier. Failures are returned as text
 * for the user, with an unreadable file kept apart from a signature that does not match.
 */
#include "framework/updater/minisign.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <vector>

#include "framework/updater/ed25519_stream.hpp"
#include "framework/updater/openssl_handles.hpp"
#include "utils/base64.hpp"

namespace vantel::framework::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits into lines; a trailing "\r" is dropped from each.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
    // newline adds no empty line, while an empty line in the middle is kept.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

// Reads exactly N bytes without a check of its own, so callers must first make sure that `from`
// holds that many.
template <std::size_t N> void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

// `signature` must point to 64 bytes. No digest is named because Ed25519 does its own hashing, and
// only the answer 1 counts as valid, so an OpenSSL error is treated like a mismatch.
bool ed25519_verify(const MinisignPublicKey& key, const std::uint8_t* signature,
                    const std::uint8_t* message, std::size_t size) {
    Pkey pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), signature, 64, message, size) == 1;
}

// Reads the file in pieces of 64 KiB, handing each to `take`.
template <class Take>
std::expected<void, std::string> read_in_pieces(const std::filesystem::path& path, Take take) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected(fmt::format("Cannot read the update package {}", path.string()));
    }
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets the fail bit, yet its bytes still count,
        // so gcount() decides the size. A file of 150000 bytes arrives as 65536, 65536 and 18928;
        // one of exactly 65536 is followed by an empty piece.
        take(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    // Reaching the end also ends the loop, so only bad(), a real read error, is reported as a
    // failure.
    if (in.bad()) {
        return std::unexpected(fmt::format("Cannot read the update package {}", path.string()));
    }
    return {};
}

// The file's BLAKE2b-512 digest, the message of the prehashed form.
std::expected<std::string, std::string> blake2b_digest(const std::filesystem::path& path) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1) {
        return std::unexpected(std::string("BLAKE2b-512 is not available"));
    }
    auto read = read_in_pieces(path, [&](std::string_view piece) {
        EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
    });
    if (!read) {
        return std::unexpected(read.error());
    }
    // Holds the 64 raw digest bytes, not hexadecimal text, because those bytes are the signed
    // message.
    std::string digest(64, '\0');
    unsigned size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(digest.data()), &size) !=
            1 ||
        size != 64) {
        return std::unexpected(std::string("BLAKE2b-512 failed"));
    }
    return digest;
}

// Whether the file signature holds: over the digest (prehashed form), or over the file's bytes
// read piece by piece (legacy form), never holding the whole file in memory.
std::expected<bool, std::string> file_signature_holds(const MinisignPublicKey& key,
                                                      const MinisignSignature& signature,
                                                      const std::filesystem::path& path) {
    // An error result means that the file could not be read or hashed; false means that it was
    // processed and the signature does not fit.
    if (signature.prehashed) {
        auto digest = blake2b_digest(path);
        if (!digest) {
            return std::unexpected(digest.error());
        }
        return ed25519_verify(key, signature.signature.data(),
                              reinterpret_cast<const std::uint8_t*>(digest->data()),
                              digest->size());
    }
    Ed25519StreamVerifier verifier(key.key, signature.signature);
    auto read = read_in_pieces(path, [&](std::string_view piece) { verifier.update(piece); });
    if (!read) {
        return std::unexpected(read.error());
    }
    return verifier.verify();
}

} // namespace

std::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view encoded) {
    const auto bad = [] {
        return std::unexpected(std::string("The update public key is not a minisign public key"));
    };
    // There are two layers of Base64: the configured text decodes to the key file, whose second
    // line decodes to the key itself.
    const auto file = utils::decode_base64(encoded);
    if (!file) {
        return bad();
    }
    const auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
        return bad();
    }
    const auto raw = utils::decode_base64(lines[1]);
    // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The length is checked
    // first, so the substr() and copy_bytes() calls stay within the data.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") {
        return bad();
    }
    MinisignPublicKey key;
    copy_bytes(std::string_view(*raw).substr(2, 8), key.key_id);
    copy_bytes(std::string_view(*raw).substr(10, 32), key.key);
    return key;
}

std::expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
    const auto bad = [](std::string_view why) {
        return std::unexpected(fmt::format("The update signature is malformed: {}", why));
    };
    const auto lines = lines_of(text);
    // Lines after the fourth are ignored, and a file with fewer is refused before any line is
    // indexed.
    if (lines.size() < 4) {
        return bad("expected four lines");
    }
    if (!lines[0].starts_with(kUntrusted)) {
        return bad("the first line is not an untrusted comment");
    }
    const auto raw = utils::decode_base64(lines[1]);
    // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (!raw || raw->size() != 74) {
        return bad("the signature line does not hold 74 bytes of Base64");
    }
    MinisignSignature sig;
    const auto algorithm = raw->substr(0, 2);
    // The two names differ only in the case of the second letter, so the comparison must stay
    // case-sensitive; it decides which message file_signature_holds() verifies.
    if (algorithm == "ED") {
        sig.prehashed = true;
    } else if (algorithm != "Ed") {
        return bad("unknown signature algorithm");
    }
    copy_bytes(std::string_view(*raw).substr(2, 8), sig.key_id);
    copy_bytes(std::string_view(*raw).substr(10, 64), sig.signature);
    if (!lines[2].starts_with(kTrusted)) {
        return bad("the third line is not a trusted comment");
    }
    // The prefix is cut off because the global signature covers only the text after it. A trailing
    // "\r" is already gone, so it is not part of the signed text either.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    const auto global = utils::decode_base64(lines[3]);
    if (!global || global->size() != 64) {
        return bad("the global signature does not hold 64 bytes of Base64");
    }
    copy_bytes(std::string_view(*global), sig.global_signature);
    return sig;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    std::uint64_t value = 0;
    // Going from the last byte to the first makes byte 0 the lowest. An id of 01 02 followed by
    // six zero bytes becomes 0x0201 and prints as "201", without leading zeros.
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        value = (value << 8) | *it;
    }
    return fmt::format("{:X}", value);
}

std::expected<void, std::string> verify_trusted_comment(const MinisignPublicKey& key,
                                                        const MinisignSignature& signature) {
    // Comparing the ids first lets a signature by another key be reported as such, rather than as
    // an altered comment.
    if (signature.key_id != key.key_id) {
        return std::unexpected(fmt::format(
            "The update is signed with key {}, not with the application's update key {}",
            key_id_text(signature.key_id), key_id_text(key.key_id)));
    }
    // The signed message is the 64 raw signature bytes directly followed by the comment, so a
    // comment of 9 characters makes 73 bytes. This ties the comment to this one file signature.
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    if (!ed25519_verify(key, signature.global_signature.data(),
                        reinterpret_cast<const std::uint8_t*>(global.data()), global.size())) {
        return std::unexpected(std::string("The update signature's trusted comment was altered"));
    }
    return {};
}

std::expected<void, std::string> verify_file(const MinisignPublicKey& key,
                                             const MinisignSignature& signature,
                                             const std::filesystem::path& path) {
    // This check needs no file access, so a wrong key or an altered comment is refused before a
    // large package is read.
    if (auto comment = verify_trusted_comment(key, signature); !comment) {
        return comment;
    }
    auto holds = file_signature_holds(key, signature, path);
    if (!holds) {
        return std::unexpected(holds.error());
    }
    if (!*holds) {
        return std::unexpected(
            std::string("The update's signature does not match the downloaded package"));
    }
    return {};
}

} // namespace vantel::framework::updater
