#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small helpers of the stand-in: random identifiers and tokens, PKCE and URL signatures.
namespace vantel::standin::support {

// `bytes` random bytes as lowercase hexadecimal.
std::string random_hex(std::size_t bytes);
// `bytes` random bytes as URL-safe Base64 without padding.
std::string random_token(std::size_t bytes);
// A fresh record id in the service's form: 24 lowercase hexadecimal characters.
std::string new_object_id();

std::string base64url(std::string_view data);
std::string base64(std::string_view data);
// The S256 challenge of a PKCE verifier: Base64url(SHA-256(verifier)) without padding.
std::string pkce_challenge(std::string_view verifier);
// SHA-256 as lowercase hexadecimal.
std::string sha256_hex(std::string_view data);
// HMAC-SHA256 as lowercase hexadecimal.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
// Constant-time comparison of two texts.
bool equal_secret(std::string_view a, std::string_view b);
// Percent-encoding of a query value (unreserved characters stay).
std::string url_encode(std::string_view text);

} // namespace vantel::standin::support
