/*
 * Supplies the parts of the command rows that need no template: arrival numbers and the lookup of
 * one argument in a call's payload.
 */
#include "commands/command_group.hpp"

#include <atomic>
#include <fmt/format.h>

namespace vantel::commands {

std::string not_available_text(std::string_view command) {
    return fmt::format("Command {} is not available yet", command);
}

std::uint64_t next_arrival() {
    static std::atomic<std::uint64_t> last{0};
    // Incremented before it is returned, so the first call gets 1 and 0 stays free to mean "not
    // numbered".
    return ++last;
}

namespace detail {

std::expected<const nlohmann::json*, std::string>
find_arg(std::string_view command, std::string_view key, const CommandPayload& payload) {
    const auto* object = std::get_if<nlohmann::json>(&payload);
    if (object == nullptr) {
        return std::unexpected(invalid_args_text(
            command, key,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                        "payload",
                        command, key)));
    }
    // A payload that is no object counts as lacking the key, so optional arguments still read as
    // empty.
    if (!object->is_object()) {
        return nullptr;
    }
    const auto it = object->find(key);
    // A key present with a JSON null gives a pointer to that null, not a null pointer; the decoder
    // deals with it.
    return it == object->end() ? nullptr : &*it;
}

} // namespace detail

} // namespace vantel::commands
