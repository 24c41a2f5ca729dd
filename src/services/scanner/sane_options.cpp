/*
 * Finds options of an open SANE device by name, sets them and reads back the value in force. The
 * apply functions and select_feeder() start with find_option(), then pass the index and descriptor
 * it found to SANE's control call. Resolution and mode trust the value read back, not the status
 * of the set; the feeder choice relies on the set's status alone.
 */
#include "services/scanner/sane_options.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <sane/saneopts.h>
#include <vector>

#include "services/scanner/sane_library.hpp"

namespace vantel::services::scanner {

namespace {

// The index is what SANE's control call takes; the descriptor is borrowed from the back-end and
// must not be freed or used after the device is closed.
struct Option {
    SANE_Int index = 0;
    const SANE_Option_Descriptor* descriptor = nullptr;
};

// Starts at 1 because SANE's option 0 holds the option count. A null descriptor marks the end of
// the options; inactive ones are passed over, as they cannot be set or read.
std::optional<Option> find_option(SANE_Handle handle, std::string_view name) {
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* option = loaded_sane().get_option_descriptor(handle, i);
        if (option == nullptr) {
            return std::nullopt;
        }
        if (option->name != nullptr && name == option->name && SANE_OPTION_IS_ACTIVE(option->cap)) {
            return Option{i, option};
        }
    }
}

// The buffer is one byte longer than the option's size and zero-filled, so the text ends in a null
// even if the device fills all of its bytes.
std::optional<std::string> get_text(SANE_Handle handle, const Option& option) {
    std::vector<char> value(
        static_cast<std::size_t>(std::max<SANE_Int>(option.descriptor->size, 1)) + 1, 0);
    if (loaded_sane().control_option(handle, option.index, SANE_ACTION_GET_VALUE, value.data(),
                                     nullptr) != SANE_STATUS_GOOD) {
        return std::nullopt;
    }
    return std::string(value.data());
}

// SANE expects a buffer of the option's full size, and the text needs its closing null: "Gray"
// takes 10 bytes for an option of size 10, but 5 for one of size 3.
bool set_text(SANE_Handle handle, const Option& option, std::string_view text) {
    std::vector<char> value(
        std::max<std::size_t>(static_cast<std::size_t>(option.descriptor->size), text.size() + 1),
        0);
    std::memcpy(value.data(), text.data(), text.size());
    return loaded_sane().control_option(handle, option.index, SANE_ACTION_SET_VALUE, value.data(),
                                        nullptr) == SANE_STATUS_GOOD;
}

std::vector<std::string> choices(const Option& option) {
    std::vector<std::string> out;
    if (option.descriptor->constraint_type == SANE_CONSTRAINT_STRING_LIST) {
        for (const SANE_String_Const* s = option.descriptor->constraint.string_list; *s != nullptr;
             ++s) {
            out.emplace_back(*s);
        }
    }
    return out;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char may hold.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

} // namespace

std::optional<unsigned> apply_resolution(SANE_Handle handle, unsigned dpi) {
    const auto option = find_option(handle, SANE_NAME_SCAN_RESOLUTION);
    if (!option) {
        return std::nullopt;
    }
    const bool fixed = option->descriptor->type == SANE_TYPE_FIXED;
    // SANE's fixed-point words carry 16 fraction bits, so 300 dpi is sent as 300 * 65536 =
    // 19660800; an integer option gets 300 itself.
    SANE_Word value = fixed ? SANE_FIX(static_cast<double>(dpi)) : static_cast<SANE_Word>(dpi);
    loaded_sane().control_option(handle, option->index, SANE_ACTION_SET_VALUE, &value, nullptr);
    SANE_Word used = 0;
    if (loaded_sane().control_option(handle, option->index, SANE_ACTION_GET_VALUE, &used,
                                     nullptr) != SANE_STATUS_GOOD) {
        return std::nullopt;
    }
    const double resolution = fixed ? SANE_UNFIX(used) : static_cast<double>(used);
    // Anything below 1 counts as no answer, so callers never receive a resolution of 0. A
    // fractional value is rounded: 299.6 gives 300.
    if (!(resolution >= 1.0)) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::lround(resolution));
}

std::string_view mode_name(PixelDataType type) {
    switch (type) {
    case PixelDataType::BlackWhite:
        return SANE_VALUE_SCAN_MODE_LINEART;
    case PixelDataType::Grey:
        return SANE_VALUE_SCAN_MODE_GRAY;
    case PixelDataType::Rgb:
        break;
    }
    return SANE_VALUE_SCAN_MODE_COLOR;
}

std::optional<std::string> apply_mode(SANE_Handle handle, PixelDataType type) {
    const auto option = find_option(handle, SANE_NAME_SCAN_MODE);
    if (!option || option->descriptor->type != SANE_TYPE_STRING) {
        return std::nullopt;
    }
    // A refused set is not an error here: the read that follows then tells which mode stayed in
    // force.
    set_text(handle, *option, mode_name(type));
    return get_text(handle, *option);
}

bool select_feeder(SANE_Handle handle) {
    const auto option = find_option(handle, SANE_NAME_SCAN_SOURCE);
    if (!option || option->descriptor->type != SANE_TYPE_STRING) {
        return false;
    }
    for (const auto& choice : choices(*option)) {
        const auto name = lowered(choice);
        // Matches names such as "Automatic Document Feeder" or "ADF Duplex" in any case, while the
        // device is sent its own spelling. The first match decides, even when setting it fails.
        if (name.find("feeder") != std::string::npos || name.find("adf") != std::string::npos) {
            return set_text(handle, *option, choice);
        }
    }
    return false;
}

} // namespace vantel::services::scanner
