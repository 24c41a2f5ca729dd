/*
 * Builds a small Brotli-packed asset table in memory and checks how AssetServer turns a request
 * path into a key, an unpacked body and a Content-Security-Policy. Fixture packs the plain texts,
 * pairs them with keys and adds script hashes; a test hands that bundle, a policy and a
 * style-nonce flag to the server. Where a test also passes a counter, nonces become predictable
 * numbers, so bodies and policies can be compared exactly. The fixture owns the strings behind the
 * bundle, so it is declared before the server and outlives it.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "framework/app_config.hpp"
#include "framework/asset_server.hpp"
#include "framework_test_support.hpp"

namespace vantel::framework {
namespace {

std::string compress(const std::string& plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
    // In and out value: the encoder reads it as the room in the buffer and writes back the packed
    // length, which the resize below uses to cut off the unused tail.
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// Carries one style placeholder and no script placeholder, so a page load uses up exactly one
// nonce. The counter values expected further down depend on that.
const std::string kPage =
    "<html><head><style nonce=\"__VANTEL_STYLE_NONCE__\">body{margin:0}</style>"
    "</head><body><div id=\"root\"></div></body></html>";

// A small table like the one the build generates.
struct Fixture {
    std::vector<std::string> keys{"/index.html",        "/assets/app.js",    "/assets/app.css",
                                  "/docs.html",         "/guide/index.html", "/scripted.html",
                                  "/fonts/lexend.woff2"};
    // Runs parallel to keys: entry i is the content of keys[i]. A new key needs its text at the
    // same position, or the constructor pairs later keys with the wrong content.
    std::vector<std::string> plain{kPage,
                                   "console.log(1)",
                                   "body{}",
                                   "<p>docs</p>",
                                   "<p>guide</p>",
                                   "<script nonce=\"__VANTEL_SCRIPT_NONCE__\">1</script>"
                                   "<script nonce=\"__VANTEL_SCRIPT_NONCE__\">2</script>",
                                   "wOF2"};
    std::vector<std::string> packed;
    std::vector<EmbeddedAsset> assets;
    std::vector<std::string_view> global_hashes{"'sha256-global'"};
    std::vector<std::string_view> scripted_hashes{"'sha256-page'"};
    std::vector<PageScriptHashes> pages;
    EmbeddedBundle bundle;

    Fixture() {
        // Packs everything before the table is built, so growth of `packed` can't move a string
        // after an entry was made from it.
        for (const auto& p : plain) {
            packed.push_back(compress(p));
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            assets.push_back({keys[i], packed[i]});
        }
        pages.push_back({"/scripted.html", scripted_hashes});
        bundle = EmbeddedBundle{assets, global_hashes, pages, {}};
    }
};

// Reads the policy from the repository's app.json, so the directive strings expected in the tests
// below must change together with that file.
std::vector<CspDirective> policy() {
    auto config = parse_app_config(testing::config_file("app.json"));
    EXPECT_TRUE(config.has_value());
    return config->csp;
}

TEST(AssetServer, PathsFallBackToThePage) {
    Fixture f;
    AssetServer server(f.bundle, policy(), false);
    // An exact key wins, then the path with ".html", then its "index.html", and last the main
    // page. So "/docs" finds "/docs.html", "/guide" finds "/guide/index.html", and "/settings",
    // which matches nothing, gets "/index.html". Even a missing script under /assets gets the page
    // instead of an error.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/settings", "/index.html"},
        {"/scanner/", "/index.html"},
        {"/docs", "/docs.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"/assets/missing.js", "/index.html"},
    };
    for (const auto& [path, key] : cases) {
        auto response = server.serve(path);
        ASSERT_TRUE(response.has_value()) << path;
        EXPECT_EQ(response->key, key) << path;
    }
}

TEST(AssetServer, ContentTypesFollowTheKey) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/index.html", "text/html"},
        {"/assets/index-DLa2hiu3.js", "text/javascript"},
        {"/assets/index-6XSQoXPr.css", "text/css"},
        {"/fonts/lexend.woff2", "font/woff2"},
        {"/logo.svg", "image/svg+xml"},
        {"/icon.png", "image/png"},
        {"/data.bin", "application/octet-stream"},
        {"/no-extension", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) {
        EXPECT_EQ(content_type_for(key), type) << key;
    }
}

TEST(AssetServer, ScriptsAndStylesheetsCarryNoPolicy) {
    Fixture f;
    AssetServer server(f.bundle, policy(), false);
    for (const char* path : {"/assets/app.js", "/assets/app.css", "/fonts/lexend.woff2"}) {
        auto response = server.serve(path);
        ASSERT_TRUE(response.has_value());
        EXPECT_FALSE(response->csp.has_value()) << path;
    }
    // Comparing with the plain text shows that the body comes back unpacked, not as stored.
    EXPECT_EQ(server.serve("/assets/app.css")->body, "body{}");
}

TEST(AssetServer, EveryPageLoadGetsFreshNonces) {
    Fixture f;
    std::uint64_t counter = 41;
    // The counter is raised before it is returned, so starting at 41 the first page gets 42 and
    // the second 43. The `true` lets the style nonce into the policy.
    AssetServer server(f.bundle, policy(), true, [&] { return ++counter; });
    auto first = server.serve("/");
    auto second = server.serve("/index.html");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->body, second->body);
    EXPECT_NE(first->body.find("nonce=\"42\""), std::string::npos);
    EXPECT_NE(second->body.find("nonce=\"43\""), std::string::npos);
    EXPECT_EQ(first->body.find("__VANTEL_STYLE_NONCE__"), std::string::npos);
    // Each policy names exactly the nonce of its own page.
    EXPECT_NE(first->csp->find("style-src 'self' 'unsafe-inline' 'nonce-42';"), std::string::npos);
    EXPECT_EQ(first->csp->find("nonce-43"), std::string::npos);
    EXPECT_NE(second->csp->find("'nonce-43'"), std::string::npos);
}

TEST(AssetServer, StyleNonceStaysOutOfThePolicyByDefault) {
    // A nonce would make browsers ignore 'unsafe-inline' and block the UI kit's own styles.
    Fixture f;
    AssetServer server(f.bundle, policy(), false);
    auto page = server.serve("/");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->body.find("__VANTEL_STYLE_NONCE__"), std::string::npos);
    // Matching up to "; img-src" proves that nothing follows 'unsafe-inline' in style-src.
    EXPECT_NE(page->csp->find("style-src 'self' 'unsafe-inline'; img-src"), std::string::npos);
    EXPECT_EQ(page->csp->find("nonce"), std::string::npos);
    // The hashes that hold for every page join script-src.
    EXPECT_TRUE(page->csp->starts_with("default-src 'self'; script-src 'self' 'sha256-global'; "
                                       "style-src 'self' 'unsafe-inline'; img-src"));
}

TEST(AssetServer, ScriptNoncesAndHashesJoinScriptSrc) {
    Fixture f;
    std::uint64_t counter = 0;
    // A policy with default-src alone forces the server to add script-src itself. No style
    // directive is expected in the result.
    AssetServer server(f.bundle, {{"default-src", {"'self'"}}}, false, [&] { return ++counter; });
    auto page = server.serve("/scripted");
    ASSERT_TRUE(page.has_value());
    // Each placeholder gets its own number, even within one page, and the policy must list both.
    EXPECT_EQ(page->body, "<script nonce=\"1\">1</script><script nonce=\"2\">2</script>");
    // A missing directive is created, 'self' first, then nonces, then the global and page hashes.
    EXPECT_EQ(*page->csp, "default-src 'self'; script-src 'self' 'nonce-1' 'nonce-2' "
                          "'sha256-global' 'sha256-page'");
}

TEST(AssetServer, BrotliRoundTripAndCorruptData) {
    std::string big;
    for (int i = 0; i < 20000; ++i) {
        // The largest product, 19999 * 7919 = 158372081, still fits in a 32-bit int.
        big += std::to_string(i * 7919 % 1000003);
    }
    EXPECT_EQ(brotli_decompress(compress(big)).value(), big);
    // An empty text must come back as a present but empty value, distinct from the missing value
    // that marks a failure.
    EXPECT_EQ(brotli_decompress(compress("")).value(), "");
    auto packed = compress(big);
    // Half of a valid stream starts correctly but has no end. The decoder must report failure and
    // not hand back the part it could unpack.
    packed.resize(packed.size() / 2);
    EXPECT_FALSE(brotli_decompress(packed).has_value());
    EXPECT_FALSE(brotli_decompress("not brotli at all").has_value());
}

} // namespace
} // namespace vantel::framework
