/*
 * Answers request paths from a table of Brotli-compressed assets and prepares the policy header
 * for HTML pages. serve turns the path into a key, tries a fixed series of candidates through
 * lookup and decompresses the hit. For a page it then swaps the nonce tokens in the body for fresh
 * numbers and adds those numbers, with the bundle's script hashes, to a copy of the configured
 * policy. Body and header must come from the same call, because their nonces have to match.
 */
#include "framework/asset_server.hpp"

#include <algorithm>
#include <array>
#include <brotli/decode.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <random>
#include <utility>

namespace vantel::framework {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Replaces every occurrence of `token` by a fresh nonce; returns the nonces made.
std::vector<std::string> replace_tokens(std::string& page, std::string_view token,
                                        const AssetServer::NonceSource& nonces) {
    std::vector<std::string> made;
    std::size_t pos = 0;
    while ((pos = page.find(token, pos)) != std::string::npos) {
        auto nonce = std::to_string(nonces());
        page.replace(pos, token.size(), nonce);
        // Moves past the inserted digits, so the search goes on in the untouched rest of the page.
        // Each occurrence gets its own nonce.
        pos += nonce.size();
        made.push_back(std::move(nonce));
    }
    return made;
}

// Finds the directive or appends an empty one. The reference points into `policy` and may dangle
// once another directive is appended.
std::vector<std::string>& directive(std::vector<CspDirective>& policy, std::string_view name) {
    auto it = std::find_if(policy.begin(), policy.end(),
                           [&](const CspDirective& d) { return d.first == name; });
    if (it == policy.end()) {
        policy.emplace_back(std::string(name), std::vector<std::string>{});
        return policy.back().second;
    }
    return it->second;
}

void add_sources(std::vector<CspDirective>& policy, std::string_view name,
                 const std::vector<std::string>& nonces, const std::vector<std::string>& hashes) {
    auto& sources = directive(policy, name);
    // A directive created here takes the place of default-src for its kind, so 'self' is needed to
    // keep the application's own files admitted.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
        sources.emplace_back("'self'");
    }
    for (const auto& nonce : nonces) {
        sources.push_back("'nonce-" + nonce + "'");
    }
    sources.insert(sources.end(), hashes.begin(), hashes.end());
}

// Goes through a throwaway AppConfig so that the header format is defined in csp_text alone.
std::string policy_text(const std::vector<CspDirective>& policy) {
    AppConfig text_builder;
    text_builder.csp = policy;
    return text_builder.csp_text();
}

} // namespace

std::expected<std::string, std::string> brotli_decompress(std::string_view compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::unexpected(std::string("cannot create a Brotli decoder"));
    }
    std::string out;
    std::array<std::uint8_t, 64 * 1024> buffer{};
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t avail_in = compressed.size();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each round empties up to 64 KiB into `out`; a 150 KiB body needs at least three. All input
    // is offered at once, so a request for more input means truncated data and ends the loop as a
    // failure.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = buffer.data();
        std::size_t avail_out = buffer.size();
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out,
                                               nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Bytes left over after a complete stream count as corruption too. The decoder is already
    // freed, so both returns below leave nothing behind.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) {
        return std::unexpected(std::string("corrupt Brotli data"));
    }
    return out;
}

// Extensions match by exact case, and an unknown one gives "application/octet-stream". serve
// compares the result with "text/html", so changing that entry, say by adding a charset, would
// stop pages from getting a policy.
std::string content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
    }};
    const auto slash = key.rfind('/');
    const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    for (const auto& [ext, type] : kTypes) {
        if (ends_with(name, ext)) {
            return std::string(type);
        }
    }
    if (ends_with(name, ".txt")) {
        return "text/plain";
    }
    return "application/octet-stream";
}

// The bundle is kept by reference and must outlive the server; the policy is the server's own.
AssetServer::AssetServer(const EmbeddedBundle& bundle, std::vector<CspDirective> policy,
                         bool style_nonce_in_policy, NonceSource nonces)
    : bundle_(bundle), policy_(std::move(policy)), style_nonce_in_policy_(style_nonce_in_policy),
      nonces_(std::move(nonces)) {}

std::uint64_t AssetServer::random_nonce() {
    std::uint64_t value = 0;
    // RAND_bytes returns 1 only on success; otherwise two draws from the system's random device
    // fill the high and low halves.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
        std::random_device device;
        value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    return value;
}

// Exact match by linear scan; the first entry with the key wins, and null means no match.
const EmbeddedAsset* AssetServer::lookup(std::string_view key) const {
    for (const auto& asset : bundle_.assets) {
        if (asset.key == key) {
            return &asset;
        }
    }
    return nullptr;
}

std::expected<AssetResponse, std::string> AssetServer::serve(std::string_view path) const {
    std::string key(path);
    // Runs before the slash is added because front() needs a non-empty key. An empty path ends as
    // "/index.html", and "docs/" as "/docs/index.html".
    if (key.empty() || key.back() == '/') {
        key += "index.html";
    }
    if (key.front() != '/') {
        key.insert(key.begin(), '/');
    }
    const EmbeddedAsset* hit = nullptr;
    // For "/settings" this tries "/settings", "/settings.html", "/settings/index.html" and last
    // "/index.html", so an unknown path still gets the main page.
    for (const auto& candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if ((hit = lookup(candidate)) != nullptr) {
            break;
        }
    }
    if (hit == nullptr) {
        return std::unexpected(std::string("the embedded front-end has no /index.html"));
    }
    auto body = brotli_decompress(hit->brotli);
    if (!body) {
        return std::unexpected(fmt::format("{}: {}", hit->key, body.error()));
    }
    // Key and type come from the entry that answered, not from the path asked for, so a fallback
    // page is typed as HTML.
    AssetResponse response{std::string(hit->key), std::move(*body), content_type_for(hit->key),
                           std::nullopt};
    // On this way out the nonce tokens stay in the body as they are.
    if (response.content_type != "text/html" || policy_.empty()) {
        return response;
    }
    // Works on a copy, so nonces of earlier loads do not pile up in the configured policy.
    auto policy = policy_;
    const auto script_nonces = replace_tokens(response.body, kScriptNoncePlaceholder, nonces_);
    std::vector<std::string> hashes;
    for (auto hash : bundle_.global_script_hashes) {
        hashes.emplace_back(hash);
    }
    for (const auto& page : bundle_.page_script_hashes) {
        if (page.key == hit->key) {
            for (auto hash : page.hashes) {
                hashes.emplace_back(hash);
            }
        }
    }
    // With nothing to add, script-src stays exactly as configured, without even 'self' being
    // added.
    if (!script_nonces.empty() || !hashes.empty()) {
        add_sources(policy, "script-src", script_nonces, hashes);
    }
    // The tokens are replaced even when the flag is off. The nonces are then kept out of the
    // header because browsers ignore 'unsafe-inline' in a directive that lists a nonce.
    const auto style_nonces = replace_tokens(response.body, kStyleNoncePlaceholder, nonces_);
    if (!style_nonces.empty() && style_nonce_in_policy_) {
        add_sources(policy, "style-src", style_nonces, {});
    }
    response.csp = policy_text(policy);
    return response;
}

} // namespace vantel::framework
