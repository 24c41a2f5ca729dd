/*
 * Parses the embedded configuration, then the embedded permission list, into one Context; the
 * first failure returns at once as text naming which failed.
 */
#include "framework/gtk/context.hpp"

#include <fmt/format.h>

namespace vantel::framework {

std::expected<Context, std::string> generate_context() {
    const auto& bundle = embedded_bundle();
    auto config = parse_app_config(bundle.file("config/app.json"));
    if (!config) {
        return std::unexpected(fmt::format("built-in configuration: {}", config.error()));
    }
    auto permissions = PermissionList::parse(bundle.file("config/permissions.json"));
    if (!permissions) {
        return std::unexpected(fmt::format("permission list: {}", permissions.error()));
    }
    // Only the bundle's address is handed over, so the bundle must outlive the context.
    return Context{std::move(*config), std::move(*permissions), &bundle};
}

} // namespace vantel::framework
