#pragma once

#include <expected>
#include <string>

#include "framework/app_config.hpp"
#include "framework/embedded_bundle.hpp"
#include "framework/permissions.hpp"

namespace vantel::framework {

// What the build embedded (generated from ui/dist or the placeholder page, config/, icons/).
const EmbeddedBundle& embedded_bundle();

// The application's context: the built-in configuration, the permission list and the embedded
// front-end. Built once at start-up; read-only afterwards.
struct Context {
    AppConfig config;
    PermissionList permissions;
    const EmbeddedBundle* bundle = nullptr;
};

// Builds the context from the embedded configuration. Fails when the configuration or the
// permission list does not parse (e.g. a version that is not a semantic version).
std::expected<Context, std::string> generate_context();

} // namespace vantel::framework
