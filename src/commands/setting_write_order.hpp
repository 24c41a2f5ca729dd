#pragma once

// The order of writes of one setting: of two writes of one key, the one that arrived later is
// the one kept, whatever order their workers run in. Writes of one key are applied one at a
// time; a write that arrived before the last one applied is dropped.

#include <cstdint>
#include <functional>
#include <string>

#include "commands/command_group.hpp"

namespace vantel::commands {

// Runs `write` for `key` unless a write of that key that arrived after `arrival` has been applied
// already (`arrival` 0: numbered now); a dropped write answers success (the later value stands).
// Only a successful write counts as applied.
CommandResult write_setting_in_order(const std::string& key, std::uint64_t arrival,
                                     const std::function<CommandResult()>& write);

} // namespace vantel::commands
