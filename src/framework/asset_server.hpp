#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_config.hpp"
#include "framework/embedded_bundle.hpp"

namespace vantel::framework {

// The texts in a page that the server replaces with a fresh nonce on every load. A page puts
// the style token into its style elements' nonce attribute (and may read it from there to give
// it to a UI kit); script tokens likewise.
inline constexpr std::string_view kScriptNoncePlaceholder = "__VANTEL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VANTEL_STYLE_NONCE__";

struct AssetResponse {
    std::string key; // the table key that answered
    std::string body;
    std::string content_type;
    std::optional<std::string> csp; // the Content-Security-Policy header, pages only
};

// Decompresses Brotli data (RFC 7932).
std::expected<std::string, std::string> brotli_decompress(std::string_view compressed);
// The content type for a key, by its extension.
std::string content_type_for(std::string_view key);

// Answers the web view's requests for the application's own origin from the embedded table.
class AssetServer {
public:
    using NonceSource = std::function<std::uint64_t()>;

    // `policy` is the configured policy; an empty one sends pages without a policy.
    AssetServer(const EmbeddedBundle& bundle, std::vector<CspDirective> policy,
                bool style_nonce_in_policy, NonceSource nonces = random_nonce);

    // Every path finds an answer (unknown paths get the page); only a table entry that does
    // not decompress fails.
    [[nodiscard]] std::expected<AssetResponse, std::string> serve(std::string_view path) const;

    static std::uint64_t random_nonce();

private:
    [[nodiscard]] const EmbeddedAsset* lookup(std::string_view key) const;

    const EmbeddedBundle& bundle_;
    std::vector<CspDirective> policy_;
    bool style_nonce_in_policy_;
    NonceSource nonces_;
};

} // namespace vantel::framework
