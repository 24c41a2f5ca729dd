/*
 * Checks how the data, config, cache and log folders follow from environment variables. The
 * environment comes in as a reader function, so the tests answer from a map and leave the
 * variables of the process alone.
 */
#include <gtest/gtest.h>

#include <map>

#include "platform/folders.hpp"

namespace vantel::platform {
namespace {

EnvReader env_of(std::map<std::string, std::string> values) {
    // The lambda keeps its own copy of the map, so the reader stays usable after this function has
    // returned.
    return [values](const char* name) -> std::optional<std::string> {
        if (auto it = values.find(name); it != values.end()) {
            return it->second;
        }
        return std::nullopt;
    };
}

TEST(UserFolders, FollowXdgVariablesAndHomeDefaults) {
    const auto defaults = resolve_user_folders(env_of({{"HOME", "/home/ann"}}));
    EXPECT_EQ(defaults.data, "/home/ann/.local/share/com.vantel.desktop");
    EXPECT_EQ(defaults.config, "/home/ann/.config/com.vantel.desktop");
    EXPECT_EQ(defaults.cache, "/home/ann/.cache/com.vantel.desktop");
    EXPECT_EQ(defaults.logs(), "/home/ann/.local/share/com.vantel.desktop/logs");

    // A relative XDG path counts as unset, so the cache falls back to the default below HOME while
    // data and config follow their variables.
    const auto xdg = resolve_user_folders(env_of({{"HOME", "/home/ann"},
                                                  {"XDG_DATA_HOME", "/x/data"},
                                                  {"XDG_CONFIG_HOME", "/x/config"},
                                                  {"XDG_CACHE_HOME", "relative/ignored"}}));
    EXPECT_EQ(xdg.data, "/x/data/com.vantel.desktop");
    EXPECT_EQ(xdg.config, "/x/config/com.vantel.desktop");
    EXPECT_EQ(xdg.cache, "/home/ann/.cache/com.vantel.desktop");
}

} // namespace
} // namespace vantel::platform
