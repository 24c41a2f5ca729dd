/*
 * Checks the application's configuration parser against the app.json test configuration, the
 * version syntax it accepts, and the desktop entry files built for launching and autostart.
 * Configuration problems come back as error texts that name the key or value at fault, and the
 * tests compare those texts exactly. The last test writes real files in a temporary folder.
 */
#include <gtest/gtest.h>

#include "framework/app_config.hpp"
#include "framework/desktop_entry.hpp"
#include "framework_test_support.hpp"

namespace vantel::framework {
namespace {

TEST(AppConfig, BuiltInConfiguration) {
    const auto config = parse_app_config(testing::config_file("app.json"));
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->product_name, "Vantel");
    EXPECT_EQ(config->version.to_string(), "1.0.11");
    EXPECT_EQ(config->identifier, "com.vantel.desktop");
    EXPECT_EQ(config->app_origin(), "vantel-app://app/");
    const auto& w = config->window;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Vantel Desktop");
    EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height),
              std::make_tuple(900, 600, 680, 480));
    EXPECT_TRUE(w.center && w.visible && w.resizable);
    EXPECT_FALSE(w.devtools);
    const auto csp = config->csp_text();
    // Only the start and the end of the policy are compared; the connect-src sources between them
    // are left open.
    EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self'; style-src 'self' "
                                "'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self'"));
    EXPECT_TRUE(csp.ends_with("ipc: http://ipc.localhost; font-src 'self' data:"));
    EXPECT_EQ(config->deep_link_schemes, std::vector<std::string>{"vantel"});
    EXPECT_EQ(config->updater_endpoints.size(), 1U);
    EXPECT_TRUE(config->updater_endpoints[0].ends_with("/latest.json"));
    EXPECT_EQ(config->updater_pubkey.size(), 152U);
    EXPECT_TRUE(config->shell_open_enabled);
}

TEST(AppConfig, VersionMustBeSemantic) {
    for (const char* good :
         {"1.0.11", "0.0.0", "2.1.3-beta.1", "1.2.3+build.5", "10.20.30-rc.1+x"}) {
        // Accepted versions must also print back unchanged, including the pre-release and build
        // parts.
        EXPECT_TRUE(Semver::parse(good).has_value()) << good;
        EXPECT_EQ(Semver::parse(good)->to_string(), good);
    }
    // Refused forms include a leading zero (01.0.0), an empty pre-release (1.0.0-), a "v" prefix
    // and a fourth number.
    for (const char* bad :
         {"", "1", "1.0", "1.0.x", "01.0.0", "1.0.0-", "1..0", "v1.0.0", "1.0.0.0"}) {
        EXPECT_FALSE(Semver::parse(bad).has_value()) << bad;
    }
    // Changing one key of a valid configuration ties the error to that key. A malformed version
    // and an absent one give different messages.
    auto config = nlohmann::json::parse(testing::config_file("app.json"));
    config["version"] = "1.0";
    EXPECT_EQ(parse_app_config(config.dump()).error(), "invalid version \"1.0\"");
    config.erase("version");
    EXPECT_EQ(parse_app_config(config.dump()).error(), "missing key \"version\"");
}

TEST(DesktopEntry, ExecQuoting) {
    // A space forces quotes. Inside them "$" and the quote character get two backslashes, because
    // a desktop entry undoes string escapes before it undoes the Exec quoting. "%" is doubled
    // since a single one starts a field code, and an empty argument needs quotes to remain an
    // argument.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/usr/bin/vantel-desktop", "/usr/bin/vantel-desktop"},
        {"--minimized", "--minimized"},
        {"/opt/My Apps/vantel", "\"/opt/My Apps/vantel\""},
        {"/opt/$HOME/a\"b", "\"/opt/\\\\$HOME/a\\\\\"b\""},
        {"/opt/100%", "/opt/100%%"},
        {"", "\"\""},
    };
    for (const auto& [arg, quoted] : cases) {
        EXPECT_EQ(quote_exec_arg(arg), quoted) << arg;
    }
}

TEST(DesktopEntry, SchemeHandlerAndAutostartFiles) {
    DesktopEntry entry;
    entry.name = "Vantel Desktop";
    entry.program = "/opt/vantel desktop/vantel-desktop";
    // The launcher replaces this field code with the opened URL, so it must reach the Exec line as
    // it is, without the doubling a literal percent gets.
    entry.args = {"%u"};
    entry.schemes = {"vantel"};
    const auto text = entry.text();
    EXPECT_NE(text.find("Exec=\"/opt/vantel desktop/vantel-desktop\" %u\n"), std::string::npos);
    EXPECT_NE(text.find("MimeType=x-scheme-handler/vantel;\n"), std::string::npos);

    const auto dir = std::filesystem::temp_directory_path() / "vantel-desktop-entry-test";
    // Remains of an interrupted run would upset the file count below. It also means the autostart
    // folder has to be created along the way.
    std::filesystem::remove_all(dir);
    const auto path = autostart_entry_path(dir, "com.vantel.desktop");
    EXPECT_EQ(path, dir / "autostart" / "com.vantel.desktop.desktop");
    ASSERT_TRUE(write_desktop_file(path, "one").has_value());
    ASSERT_TRUE(write_desktop_file(path, "two").has_value());
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "two");
    // Exactly one entry shows that the second write replaced the first and left no temporary or
    // backup file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace vantel::framework
