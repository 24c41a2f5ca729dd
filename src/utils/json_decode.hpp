#pragma once

// Strict JSON decoding, shared by the service records and the command arguments.
//
// Rules (the same wherever a record is read):
//   - `parse` accepts exactly one JSON value, optionally surrounded by white space, and refuses
//     an object that names a key twice (nlohmann's own parser would keep the last one silently).
//   - Text fields accept only JSON strings; booleans only true/false.
//   - Integer fields accept only JSON integers inside the range of the C++ type: 2048.0, 2.5e3,
//     a negative number for an unsigned type and anything out of range are refused.
//   - Lists must be JSON arrays; every element follows the rules of its type, and one bad
//     element fails the whole list.
//   - Keys a record does not declare are ignored; a required key that is missing or null is
//     refused; an optional key may be missing or null (both read as "not given").
//
// Declaring a record:
//
//     struct Person { std::string id; std::optional<std::string> name; std::uint32_t age = 0; };
//     inline void read_fields(vantel::utils::json_decode::Fields& f, Person& p) {
//         f.required("_id", p.id);
//         f.optional("name", p.name);
//         f.with_default("age", p.age, 0u);   // missing -> 0, null -> error
//     }
//
// `read_fields` is found by argument-dependent lookup, so declare it next to the record. Then
// `decode<Person>(value)` or `decode_text<Person>(text)` gives the record or a `DecodeError`.
// Nested records, `std::vector<T>`, `std::optional<T>`, `std::string`, `bool`, the integer
// types, `double` and `nlohmann::json` (any value) can be used as field types.

#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantel::utils::json_decode {

struct DecodeError {
    // Where the fault is ("data.files[2].name"; empty for the top level) and what it is.
    std::string path;
    std::string message;
    [[nodiscard]] std::string to_string() const;
};

template <class T> using Decoded = std::expected<T, DecodeError>;

// How deeply objects and arrays may nest in a parsed document.
inline constexpr std::size_t kMaxDepth = 128;

// Parses one JSON document strictly (see above). Never throws. Nesting deeper than `kMaxDepth`
// is refused while parsing ("nested too deeply"), so a hostile document cannot exhaust the stack
// of whoever copies or prints it; a repeated key is refused with the path of its object.
Decoded<nlohmann::json> parse(std::string_view text);

class Fields;

namespace detail {

template <class T> struct is_vector : std::false_type {};
template <class T> struct is_vector<std::vector<T>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

std::string_view type_name(const nlohmann::json& value);
DecodeError mismatch(const nlohmann::json& value, std::string_view expected);
std::string join_path(std::string_view parent, std::string_view child);

template <class Int> Decoded<Int> read_integer(const nlohmann::json& value) {
    constexpr auto min = std::numeric_limits<Int>::min();
    constexpr auto max = std::numeric_limits<Int>::max();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(max)) {
            return static_cast<Int>(v);
        }
        return std::unexpected(DecodeError{{}, "integer out of range"});
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<Int>) {
            if (v >= 0 && static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(max)) {
                return static_cast<Int>(v);
            }
        } else {
            if (v >= static_cast<std::int64_t>(min) && v <= static_cast<std::int64_t>(max)) {
                return static_cast<Int>(v);
            }
        }
        return std::unexpected(DecodeError{{}, "integer out of range"});
    }
    return std::unexpected(mismatch(value, "an integer"));
}

} // namespace detail

template <class T> Decoded<T> decode(const nlohmann::json& value);

// Reads the declared members of one JSON object; the first fault is kept and reported by
// `finish` (later reads are skipped once a fault is known).
class Fields {
public:
    explicit Fields(const nlohmann::json& object) : object_(object) {}

    template <class T> void required(const char* key, T& out) {
        const auto* member = find(key);
        if (member == nullptr) {
            fail(key, "missing required field");
        } else if (member->is_null()) {
            fail(key, "required field is null");
        } else {
            assign(key, *member, out);
        }
    }

    template <class T> void optional(const char* key, std::optional<T>& out) {
        out.reset();
        const auto* member = find(key);
        if (member != nullptr && !member->is_null()) {
            T value{};
            assign(key, *member, value);
            out = std::move(value);
        }
    }

    // Missing reads as `fallback`; null is refused.
    template <class T> void with_default(const char* key, T& out, T fallback) {
        const auto* member = find(key);
        if (member == nullptr) {
            out = std::move(fallback);
        } else if (member->is_null()) {
            fail(key, "field is null");
        } else {
            assign(key, *member, out);
        }
    }

    // True when the key occurs with a value other than null.
    [[nodiscard]] bool present(const char* key) const {
        const auto* member = find(key);
        return member != nullptr && !member->is_null();
    }

    [[nodiscard]] bool ok() const { return !error_.has_value(); }
    Decoded<void> finish() const;

private:
    const nlohmann::json* find(const char* key) const;
    void fail(std::string_view key, std::string message);

    template <class T> void assign(const char* key, const nlohmann::json& member, T& out) {
        if (error_) {
            return;
        }
        auto decoded = decode<T>(member);
        if (!decoded) {
            error_ = DecodeError{detail::join_path(key, decoded.error().path),
                                 std::move(decoded.error().message)};
            return;
        }
        out = std::move(*decoded);
    }

    const nlohmann::json& object_;
    std::optional<DecodeError> error_;
};

template <class T> Decoded<T> decode(const nlohmann::json& value) {
    using detail::mismatch;
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return value;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) {
            return std::unexpected(mismatch(value, "a string"));
        }
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) {
            return std::unexpected(mismatch(value, "a boolean"));
        }
        return value.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        return detail::read_integer<T>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number()) {
            return std::unexpected(mismatch(value, "a number"));
        }
        return value.get<T>();
    } else if constexpr (detail::is_optional<T>::value) {
        if (value.is_null()) {
            return T{};
        }
        auto inner = decode<typename T::value_type>(value);
        if (!inner) {
            return std::unexpected(std::move(inner.error()));
        }
        return T{std::move(*inner)};
    } else if constexpr (detail::is_vector<T>::value) {
        if (!value.is_array()) {
            return std::unexpected(mismatch(value, "an array"));
        }
        T out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto element = decode<typename T::value_type>(value[i]);
            if (!element) {
                auto path = "[" + std::to_string(i) + "]";
                if (!element.error().path.empty()) {
                    path += (element.error().path.front() == '[' ? "" : ".") + element.error().path;
                }
                return std::unexpected(DecodeError{std::move(path), element.error().message});
            }
            out.push_back(std::move(*element));
        }
        return out;
    } else {
        if (!value.is_object()) {
            return std::unexpected(mismatch(value, "an object"));
        }
        T out{};
        Fields fields(value);
        read_fields(fields, out);
        if (auto done = fields.finish(); !done) {
            return std::unexpected(std::move(done.error()));
        }
        return out;
    }
}

// `parse` followed by `decode<T>`.
template <class T> Decoded<T> decode_text(std::string_view text) {
    auto value = parse(text);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return decode<T>(*value);
}

} // namespace vantel::utils::json_decode
