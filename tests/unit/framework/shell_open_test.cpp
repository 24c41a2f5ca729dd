#include <gtest/gtest.h>

#include "framework/app_config.hpp"
#include "framework/permissions.hpp"
#include "framework/shell_open.hpp"
#include "framework_test_support.hpp"

namespace vantel::framework {
namespace {

TEST(ShellOpen, OpenRuleAndScope) {
    const auto config = parse_app_config(testing::config_file("app.json")).value();
    const auto list = PermissionList::parse(testing::config_file("permissions.json")).value();
    const CallOrigin origin{"main", "main", true, "vantel-app://app/"};
    const auto scopes = list.scopes_of(list.check("plugin:shell|open", origin).value());
    const std::string rule_refusal =
        "Scoped command argument at position 0 was found, but failed regex validation " +
        config.shell_open_pattern;
    enum Outcome { Opens, Rule, Scope };
    const std::vector<std::pair<std::string, Outcome>> cases{
        {"https://app.vantel.io/desktop-auth?code_challenge=x&state=y", Opens},
        {"https://app.dev.vantel.io/desktop-auth?state=y", Opens},
        {"https://app.preprod.vantel.io/desktop-auth", Opens},
        {"http://localhost:5173/desktop-auth?state=y", Opens},
        {"file:///etc/passwd", Rule},
        {"/etc/passwd", Rule},
        {"ftp://app.vantel.io/x", Rule},
        {"javascript:alert(1)", Rule},
        {"HTTPS://app.vantel.io/x", Rule},
        {"https://", Rule},
        {"https://evil.example/desktop-auth", Scope},
        {"https://app.vantel.io.evil.example/x", Scope},
        {"https://app.vantel.io@evil.example/x", Scope},
        {"http://localhost:5173@evil.example/x", Scope},
        {"http://app.vantel.io/x", Scope},
        {"mailto:someone", Scope},
        {"tel:123456", Scope},
    };
    for (const auto& [target, outcome] : cases) {
        auto result = check_shell_open(target, config.shell_open_pattern, scopes);
        EXPECT_EQ(result.has_value(), outcome == Opens) << target;
        if (outcome == Rule) {
            EXPECT_EQ(result.error(), rule_refusal) << target;
        } else if (outcome == Scope) {
            EXPECT_NE(result.error().find("outside the permitted scope"), std::string::npos)
                << target;
        }
    }
    // Without a grant's scope nothing opens.
    EXPECT_FALSE(check_shell_open("https://app.vantel.io/x", config.shell_open_pattern, {}));
}

TEST(ShellOpen, UrlGlob) {
    EXPECT_TRUE(url_glob_match("https://a.io/**", "https://a.io/"));
    EXPECT_TRUE(url_glob_match("https://a.io/**", "https://a.io/x/y?z=1"));
    EXPECT_FALSE(url_glob_match("https://a.io/**", "https://a.io"));
    EXPECT_TRUE(url_glob_match("http://localhost:*/**", "http://localhost:8080/a/b"));
    EXPECT_FALSE(url_glob_match("http://localhost:*/**", "http://localhost.evil/a"));
    EXPECT_TRUE(url_glob_match("a?c", "abc"));
    EXPECT_FALSE(url_glob_match("a?c", "a/c"));
}

TEST(ShellOpen, RefusesLongTargetsBeforeThePattern) {
    const auto config = parse_app_config(testing::config_file("app.json")).value();
    const auto list = PermissionList::parse(testing::config_file("permissions.json")).value();
    const CallOrigin origin{"main", "main", true, "vantel-app://app/"};
    const auto scopes = list.scopes_of(list.check("plugin:shell|open", origin).value());
    const std::string base = "https://app.vantel.io/desktop-auth?state=";
    EXPECT_TRUE(check_shell_open(base + std::string(kMaxOpenTarget - base.size(), 'a'),
                                 config.shell_open_pattern, scopes));
    // 30,000 characters once made the pattern recurse until the stack ran out.
    EXPECT_EQ(
        check_shell_open(base + std::string(30000, 'a'), config.shell_open_pattern, scopes).error(),
        "Not allowed to open an address longer than 8192 bytes");
}

} // namespace
} // namespace vantel::framework
