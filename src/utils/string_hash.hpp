#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vantel::utils {

// A hash for unordered containers keyed by std::string that finds keys from a string_view or a
// literal without building a std::string (use with std::equal_to<>).
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

} // namespace vantel::utils
