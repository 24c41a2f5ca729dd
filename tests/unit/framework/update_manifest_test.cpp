#include <gtest/gtest.h>

#include "framework/updater/minisign.hpp"
#include "framework/updater/update_manifest.hpp"

namespace vantel::framework::updater {
namespace {

TEST(UpdateVersions, CompareAsSemanticVersions) {
    struct Case {
        const char* older;
        const char* newer;
    };
    const Case cases[] = {
        {"1.0.9", "1.0.11"},
        {"1.9.0", "1.10.0"},
        {"1.0.11", "2.0.0"},
        {"1.0.11-rc.1", "1.0.11"},
        {"1.0.11-alpha", "1.0.11-alpha.1"},
        {"1.0.11-alpha.2", "1.0.11-alpha.10"},
        {"1.0.11-9", "1.0.11-alpha"},
        {"1.0.11-alpha", "1.0.11-beta"},
    };
    for (const auto& c : cases) {
        const auto older = *Semver::parse(c.older);
        const auto newer = *Semver::parse(c.newer);
        EXPECT_TRUE(compare_versions(older, newer) < 0) << c.older << " < " << c.newer;
        EXPECT_TRUE(compare_versions(newer, older) > 0) << c.newer << " > " << c.older;
    }
    EXPECT_TRUE(compare_versions(*Semver::parse("1.0.11+build.7"), *Semver::parse("1.0.11")) == 0);
}

TEST(UpdateManifest, ReadsThePlatformsPackage) {
    const auto manifest = parse_update_manifest(
        R"({"version": "1.0.12", "notes": "Fixes", "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {"linux-x86_64": {"url": "https://u.test/a", "signature": "c2ln"},
                          "darwin-aarch64": {"oops": 1}}})",
        "linux-x86_64");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version_text, "1.0.12");
    EXPECT_EQ(manifest->notes, "Fixes");
    EXPECT_EQ(manifest->package.url, "https://u.test/a");
    EXPECT_EQ(manifest->package.signature, "c2ln");

    for (const char* bad : {R"({"version": 12, "platforms": {}})",
                            R"({"version": "1.0.12", "version": "9.0.0", "platforms": {}})",
                            R"({"version": "1.0.12", "platforms": {"linux-x86_64": {"url": "x"}}})",
                            R"({"version": "1.0.12", "platforms": []})", "not json"}) {
        auto refused = parse_update_manifest(bad, "linux-x86_64");
        ASSERT_FALSE(refused) << bad;
        EXPECT_TRUE(refused.error().starts_with("Invalid update manifest")) << refused.error();
    }
}

TEST(UpdateVersions, TheSignedVersionIsReadFromTheTrustedComment) {
    const std::pair<const char*, const char*> cases[] = {
        {"vantel-desktop 1.0.12", "1.0.12"},
        {"vantel-desktop 2.0.0-beta.1\tfile:vantel-desktop", "2.0.0-beta.1"},
        {"vantel-desktop 1.0.12 built 2026-12-01", "1.0.12"},
        {"vantel-desktop", nullptr},
        {"vantel-desktop 1.0", nullptr},
        {"other-app 1.0.12", nullptr},
        {"timestamp:1765000000\tfile:vantel-desktop\thashed", nullptr},
    };
    for (const auto& [comment, expected] : cases) {
        const auto version = version_in_trusted_comment(comment);
        if (expected == nullptr) {
            EXPECT_FALSE(version) << comment;
        } else {
            ASSERT_TRUE(version) << comment;
            EXPECT_EQ(version->to_string(), expected) << comment;
        }
    }
}

TEST(Minisign, ReadsTheConfiguredPublicKey) {
    // The application's built-in key: "RWTb5RInT/2YAgOTOM/mWRi+6UvRsOcftc71YwMZnt/63fcvQ9rB7wJF".
    const auto key = parse_public_key(
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjk4RkQ0RjI3MTJFNURCClJXVGI1UkluVC8y"
        "WUFnT1RPTS9tV1JpKzZVdlJzT2NmdGM3MVl3TVpudC82M2ZjdlE5ckI3d0pGCg==");
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key_id_text(key->key_id), "298FD4F2712E5DB");
    EXPECT_FALSE(parse_public_key("not base64!"));
    EXPECT_FALSE(parse_public_key("dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldR")); // a truncated key line
}

} // namespace
} // namespace vantel::framework::updater
