#include "utils/json_decode.hpp"

#include <set>

namespace vantel::utils::json_decode {

using nlohmann::json;

std::string DecodeError::to_string() const {
    return path.empty() ? message : path + ": " + message;
}

Decoded<json> parse(std::string_view text) {
    // One set of seen keys per open object; a repeated key marks the document as refused.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    auto on_event = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case json::parse_event_t::object_end:
            if (!open_objects.empty()) {
                open_objects.pop_back();
            }
            break;
        case json::parse_event_t::key:
            if (!open_objects.empty() && parsed.is_string() &&
                !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
                duplicate = parsed.get<std::string>();
            }
            break;
        default:
            break;
        }
        return true;
    };
    json value = json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return std::unexpected(DecodeError{{}, "malformed JSON"});
    }
    if (duplicate) {
        return std::unexpected(DecodeError{{}, "duplicate field \"" + *duplicate + "\""});
    }
    return value;
}

Decoded<void> Fields::finish() const {
    if (error_) {
        return std::unexpected(*error_);
    }
    return {};
}

const json* Fields::find(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

void Fields::fail(std::string_view key, std::string message) {
    if (!error_) {
        error_ = DecodeError{std::string(key), std::move(message)};
    }
}

namespace detail {

std::string_view type_name(const json& value) {
    if (value.is_number_float()) {
        return "a fractional number";
    }
    if (value.is_number()) {
        return "an integer";
    }
    return value.type_name();
}

DecodeError mismatch(const json& value, std::string_view expected) {
    return DecodeError{
        {}, "expected " + std::string(expected) + ", found " + std::string(type_name(value))};
}

std::string join_path(std::string_view parent, std::string_view child) {
    std::string out(parent);
    if (!child.empty()) {
        if (child.front() != '[') {
            out += '.';
        }
        out += child;
    }
    return out;
}

} // namespace detail

} // namespace vantel::utils::json_decode
