/*
 * Checks how installation settings are read from environment variables and from installation.json,
 * and which values are refused. The environment is replaced by a reader built from a map, and each
 * fixture test writes its file into its own temporary folder. The address and secret checks are
 * also tested directly. The update address goes through a separate loader that falls back to a
 * built-in value.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/installation_settings.hpp"

namespace vantel::platform {
namespace {

namespace fs = std::filesystem;
// Has the accepted form: 32 lowercase hexadecimal digits.
const std::string kSecret = "0123456789abcdef0123456789abcdef";

// The lambda holds its own copy of the map, so the reader stays valid after the argument is gone.
// A name missing from the map reads as an unset variable.
EnvReader env_of(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        if (auto it = values.find(name); it != values.end()) {
            return it->second;
        }
        return std::nullopt;
    };
}

class InstallationSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The running test's name is part of the path, so the tests of this fixture do not share a
        // folder.
        dir_ =
            fs::temp_directory_path() /
            ("vantel-install-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // loader opens the file. A second call replaces the earlier content.
    void write_file(const std::string& text) { std::ofstream(dir_ / "installation.json") << text; }
    fs::path dir_;
};

TEST(InstallationSettingsCheck, BaseUrlRules) {
    const std::pair<const char*, bool> cases[] = {
        {"https://api.vantel.test/v2", true},
        {"https://api.vantel.test/api/v2", true},
        {"http://127.0.0.1:8080/v2", true},
        {"http://localhost:8080/v2", true},
        {"http://[::1]:8080/v2", true},
        {"http://api.vantel.test/v2", false},
        {"http://127.0.0.1.evil.test/v2", false},
        {"https://api.vantel.test/v2/", false},
        {"https://api.vantel.test/v3", false},
        {"https://api.vantel.test/v2?x=1", false},
        {"https://user:pw@api.vantel.test/v2", false},
        {"api.vantel.test/v2", false},
        {"ftp://api.vantel.test/v2", false},
    };
    for (const auto& [url, ok] : cases) {
        EXPECT_EQ(check_api_base_url(url).has_value(), ok) << url;
    }
    EXPECT_TRUE(check_desktop_secret(kSecret));
    // Uppercase digits are refused, and so is a 33rd digit in the next check.
    EXPECT_FALSE(check_desktop_secret("0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_FALSE(check_desktop_secret(kSecret + "0"));
}

TEST_F(InstallationSettingsTest, EnvironmentWinsOverTheFile) {
    // The unknown member "other" does not stop the file from loading.
    write_file(R"({"api_base_url":"https://file.test/v2","desktop_secret":")" + kSecret +
               R"(","other":1})");
    const auto from_file = load_installation_settings(env_of({}), dir_);
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_EQ(from_file->api_base_url, "https://file.test/v2");
    EXPECT_EQ(from_file->desktop_secret, kSecret);

    // Precedence applies to each setting separately: the address comes from the environment while
    // the secret still comes from the file.
    const auto mixed = load_installation_settings(
        env_of({{"VANTEL_API_BASE_URL", "http://127.0.0.1:9/v2"}}), dir_);
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->api_base_url, "http://127.0.0.1:9/v2");
    EXPECT_EQ(mixed->desktop_secret, kSecret);
}

TEST_F(InstallationSettingsTest, ErrorsNameTheSettingButNeverTheSecret) {
    EXPECT_EQ(load_installation_settings(env_of({}), dir_).error(),
              "Missing installation setting api_base_url (set VANTEL_API_BASE_URL or "
              "installation.json)");
    // Keeps the length at 32 and the digits hexadecimal, so only the uppercase letters make it
    // invalid.
    const std::string bad_secret = "FFFF" + kSecret.substr(4);
    const auto refused =
        load_installation_settings(env_of({{"VANTEL_API_BASE_URL", "https://a.test/v2"},
                                           {"VANTEL_DESKTOP_SECRET", bad_secret}}),
                                   dir_);
    ASSERT_FALSE(refused);
    // The error text must not repeat the rejected value.
    EXPECT_EQ(refused.error().find(bad_secret), std::string::npos);

    // A repeated key fails the load instead of letting the first or last value win.
    write_file(R"({"api_base_url":"https://a.test/v2","api_base_url":"https://b.test/v2"})");
    EXPECT_FALSE(load_installation_settings(env_of({}), dir_));
    write_file(R"({"api_base_url":5})");
    EXPECT_FALSE(load_installation_settings(env_of({}), dir_));
}

TEST_F(InstallationSettingsTest, FolderInPlaceOfTheFileCannotBeRead) {
    // A folder can exist under the file's name, so its presence must give an error, not count as a
    // missing file.
    fs::create_directories(dir_ / "installation.json");
    const auto loaded = load_installation_settings(env_of({}), dir_);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(),
              "Cannot read " + (dir_ / "installation.json").string() + ": not a file");
}

} // namespace
} // namespace vantel::platform

namespace vantel::platform {
namespace {

TEST_F(InstallationSettingsTest, UpdateUrlComesFromEnvironmentThenFileThenBuiltIn) {
    const std::string builtin = "https://desktop-updates.vantel.io/latest.json";
    // With neither a variable nor a file, the built-in address is returned.
    EXPECT_EQ(load_update_url(env_of({}), dir_, builtin), builtin);

    // The file holds nothing but update_url, so this loader does not need the other settings.
    write_file(R"({"update_url": "http://127.0.0.1:3000/latest.json"})");
    EXPECT_EQ(load_update_url(env_of({}), dir_, builtin), "http://127.0.0.1:3000/latest.json");

    // The file from the previous step is still there, which shows that the variable overrides it.
    const auto from_env = env_of({{"VANTEL_UPDATE_URL", "https://mirror.test/latest.json"}});
    EXPECT_EQ(load_update_url(from_env, dir_, builtin), "https://mirror.test/latest.json");

    // The four are refused for plain http to a host that is not loopback, a scheme other than http
    // or https, user details in the address, and a missing scheme. A refused value is an error; it
    // does not fall back to the built-in address.
    for (const char* refused : {"http://updates.example.com/latest.json", "ftp://127.0.0.1/x",
                                "https://u:p@host.test/latest.json", "latest.json"}) {
        auto url = load_update_url(env_of({{"VANTEL_UPDATE_URL", refused}}), dir_, builtin);
        ASSERT_FALSE(url) << refused;
        EXPECT_TRUE(url.error().starts_with("Invalid installation setting update_url"));
    }
}

} // namespace
} // namespace vantel::platform
