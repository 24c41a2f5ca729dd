#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vantel::services {

// The text at "data"."key" of a raw JSON reply of the service; nothing when the reply has no
// object "data" or the member is missing or not a JSON string.
std::optional<std::string> data_text(const nlohmann::json& reply, const char* key);

} // namespace vantel::services
