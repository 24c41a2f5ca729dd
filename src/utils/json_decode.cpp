/*
 * Parses JSON text under a callback that follows the open objects and arrays, which lets it refuse
 * repeated keys and deep nesting and say where they occur. The rest is the non-template part of
 * Fields, which keeps the first fault of a record, and the helpers that word errors and join their
 * paths.
 */
#include "utils/json_decode.hpp"

#include <set>

namespace vantel::utils::json_decode {

using nlohmann::json;

std::string DecodeError::to_string() const {
    return path.empty() ? message : path + ": " + message;
}

namespace {

// One open object or array while parsing: the keys seen and the current key, or the number of
// elements so far.
struct OpenContainer {
    bool object = true;
    std::set<std::string> keys;
    std::string key;
    // Counts the element being read as well, so its index is this number minus one.
    std::size_t elements = 0;
};

// "a.b[2].c": where the value inside the first `count` open containers sits.
std::string path_of(const std::vector<OpenContainer>& open, std::size_t count) {
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        path = open[i].object ? (path.empty() ? open[i].key : path + "." + open[i].key)
                              : path + "[" + std::to_string(open[i].elements - 1) + "]";
    }
    return path;
}

} // namespace

Decoded<json> parse(std::string_view text) {
    std::vector<OpenContainer> open;
    std::optional<DecodeError> fault;
    auto on_event = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        // Returning false discards a value but does not stop the parser; later events must not
        // replace the first fault.
        if (fault) {
            return false; // refused already: keep nothing more
        }
        const auto starts_value = event == json::parse_event_t::value ||
                                  event == json::parse_event_t::object_start ||
                                  event == json::parse_event_t::array_start;
        // Done before the push below, while the top of the stack is still the parent array and not
        // the new container.
        if (starts_value && !open.empty() && !open.back().object) {
            ++open.back().elements;
        }
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            // The 128th open container is accepted, the 129th refused.
            if (open.size() >= kMaxDepth) {
                fault = DecodeError{path_of(open, open.size()), "nested too deeply"};
                return false;
            }
            open.push_back({event == json::parse_event_t::object_start, {}, {}, 0});
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            if (!open.empty()) {
                open.pop_back();
            }
            break;
        case json::parse_event_t::key:
            if (!open.empty() && parsed.is_string()) {
                auto key = parsed.get<std::string>();
                open.back().key = key;
                if (!open.back().keys.insert(key).second) {
                    // The path leaves out the object's own current key: {"a":{"b":1,"b":2}}
                    // reports path "a" and names "b" in the message.
                    fault = DecodeError{path_of(open, open.size() - 1),
                                        "duplicate field \"" + key + "\""};
                    return false;
                }
            }
            break;
        default:
            break;
        }
        return true;
    };
    json value = json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
    // Looked at first, because a refusal by the callback is not a syntax error and the returned
    // value alone would not tell of it.
    if (fault) {
        return std::unexpected(std::move(*fault));
    }
    if (value.is_discarded()) {
        return std::unexpected(DecodeError{{}, "malformed JSON"});
    }
    return value;
}

Decoded<void> Fields::finish() const {
    if (error_) {
        return std::unexpected(*error_);
    }
    return {};
}

// The pointer leads into the object given to the constructor, which is held by reference and must
// outlive this reader.
const json* Fields::find(const char* key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
}

void Fields::fail(std::string_view key, std::string message) {
    // Later faults are dropped, so the report names the first one met in reading order.
    if (!error_) {
        error_ = DecodeError{std::string(key), std::move(message)};
    }
}

namespace detail {

std::string_view type_name(const json& value) {
    // Tested first, since is_number is true for fractional numbers as well.
    if (value.is_number_float()) {
        return "a fractional number";
    }
    if (value.is_number()) {
        return "an integer";
    }
    return value.type_name();
}

// The path stays empty here; Fields and the list decoding put keys and indexes in front as the
// error travels outwards.
DecodeError mismatch(const json& value, std::string_view expected) {
    return DecodeError{
        {}, "expected " + std::string(expected) + ", found " + std::string(type_name(value))};
}

std::string join_path(std::string_view parent, std::string_view child) {
    std::string out(parent);
    if (!child.empty()) {
        // An index follows its parent without a dot: "files" and "[2].name" give "files[2].name",
        // while "user" and "id" give "user.id".
        if (child.front() != '[') {
            out += '.';
        }
        out += child;
    }
    return out;
}

} // namespace detail

} // namespace vantel::utils::json_decode
