#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/logging.hpp"
#include "utils/log.hpp"

namespace vantel::log {
namespace {

using spdlog::level::level_enum;

struct FilterCase {
    const char* name;
    std::optional<std::string> variable;
    const char* target;
    level_enum level;
    bool console_shows;
};
// Test listings show the case by its name.
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

class ConsoleFilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ConsoleFilterTable, DecidesAsTheDirectivesSay) {
    const auto& c = GetParam();
    const auto plan = plan_logging({.filter = c.variable, .no_color = std::nullopt});
    EXPECT_EQ(plan.console_filter.enabled(c.target, c.level), c.console_shows);
    // The file never depends on the environment: app debug and framework info, nothing else.
    EXPECT_TRUE(
        plan.file_filter.enabled("vantel_desktop_lib::sync::sync_engine", level_enum::debug));
    EXPECT_FALSE(
        plan.file_filter.enabled("vantel_desktop_lib::sync::sync_engine", level_enum::trace));
    EXPECT_TRUE(plan.file_filter.enabled("vantel_framework::bridge", level_enum::info));
    EXPECT_FALSE(plan.file_filter.enabled("vantel_framework::bridge", level_enum::debug));
}

const char* kApp = "vantel_desktop_lib::database::connection";
const char* kFramework = "vantel_framework::webview";

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleFilterTable,
    ::testing::Values(
        FilterCase{"unset_app_info", std::nullopt, kApp, level_enum::info, true},
        FilterCase{"unset_app_debug", std::nullopt, kApp, level_enum::debug, false},
        FilterCase{"unset_framework_info", std::nullopt, kFramework, level_enum::info, true},
        FilterCase{"unset_other_crate", std::nullopt, "hyper::client", level_enum::err, false},
        FilterCase{"unparsable_level", "vantel_desktop=loud", kApp, level_enum::info, true},
        FilterCase{"unparsable_level_debug", "vantel_desktop=loud", kApp, level_enum::debug, false},
        FilterCase{"unparsable_target", "vantel desktop=debug", kApp, level_enum::info, true},
        FilterCase{"invalid_utf8", std::string("vantel_desktop=debug\xff"), kApp, level_enum::info,
                   true},
        FilterCase{"empty_shows_nothing", "", kApp, level_enum::err, false},
        FilterCase{"empty_framework", "", kFramework, level_enum::err, false},
        FilterCase{"app_debug", "vantel_desktop=debug", kApp, level_enum::debug, true},
        FilterCase{"app_debug_not_trace", "vantel_desktop=debug", kApp, level_enum::trace, false},
        FilterCase{"app_debug_hides_framework", "vantel_desktop=debug", kFramework,
                   level_enum::info, false},
        FilterCase{"longest_wins", "vantel_desktop=error,vantel_desktop_lib::database=debug", kApp,
                   level_enum::debug, true},
        FilterCase{"longest_wins_other", "vantel_desktop=error,vantel_desktop_lib::database=debug",
                   "vantel_desktop_lib::sync::wipe", level_enum::warn, false},
        FilterCase{"bare_level_global", "warn", "anything", level_enum::warn, true},
        FilterCase{"bare_target_all_levels", "vantel_desktop_lib", kApp, level_enum::trace, true},
        FilterCase{"off", "vantel_desktop=off", kApp, level_enum::critical, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleColour, FollowsNoColor) {
    struct {
        std::optional<std::string> no_color;
        bool colour;
    } cases[] = {{std::nullopt, true}, {"", true}, {"1", false}, {"\xff", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(plan_logging({.filter = std::nullopt, .no_color = c.no_color}).console_colour,
                  c.colour);
    }
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("vantel-log-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_;
};

using DailyFile = TempDir;

std::chrono::system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s) {
    using namespace std::chrono;
    return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min} + seconds{s};
}

TEST_F(DailyFile, RollsOverAtUtcMidnightAndKeepsOldFiles) {
    auto now = utc(2026, 12, 15, 23, 59, 59);
    auto sink = DailyFileSink::create(dir_ / "logs", "vantel-desktop.log", [&] { return now; });
    ASSERT_TRUE(sink.has_value());
    spdlog::logger logger("vantel_desktop_lib::test", *sink);
    logger.info("before midnight");
    now = utc(2026, 12, 16, 0, 0, 1);
    logger.info("after midnight");

    const auto first = dir_ / "logs" / "vantel-desktop.log.2026-12-15";
    const auto second = dir_ / "logs" / "vantel-desktop.log.2026-12-16";
    ASSERT_TRUE(std::filesystem::exists(first));
    ASSERT_TRUE(std::filesystem::exists(second));
    EXPECT_NE(read(first).find("before midnight"), std::string::npos);
    EXPECT_EQ(read(first).find("after midnight"), std::string::npos);
    EXPECT_NE(read(second).find("after midnight"), std::string::npos);
}

TEST_F(DailyFile, FailsWithTheAppenderMessageWhenTheFolderCannotBeMade) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "not-a-folder") << "x";
    auto result = init_logging(dir_ / "not-a-folder", {});
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("initializing rolling file appender failed"));
}

TEST_F(TempDir, FileGetsDebugWithoutColourWhileConsoleIsSilenced) {
    auto now = utc(2026, 1, 2, 3, 4, 5);
    ASSERT_TRUE(init_logging(dir_, {.filter = "", .no_color = std::nullopt}, [&] { return now; }));
    get("vantel_desktop_lib::lib").debug("debug line");
    get("vantel_desktop_lib::lib").error("error line");
    get("somebody_else").error("foreign line");
    const auto text = read(dir_ / "vantel-desktop.log.2026-01-02");
    EXPECT_NE(text.find("debug line"), std::string::npos);
    EXPECT_NE(text.find("vantel_desktop_lib::lib"), std::string::npos);
    EXPECT_EQ(text.find("foreign line"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    outputs()->set_sinks({});
}

} // namespace
} // namespace vantel::log
