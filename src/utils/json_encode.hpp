#pragma once

// Writing optional values into JSON documents.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vantel::utils {

// The text, or null when there is none.
template <class Json = nlohmann::json> Json optional_json(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

} // namespace vantel::utils
