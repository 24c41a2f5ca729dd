#pragma once

// The one path of a sign-in callback from wherever it arrives (the command line, a second
// launch, an open-URL request) to where it is kept: find the callbacks among the texts, log
// each in the words of its source, and hand each pair on in order. Each source keeps its own
// fixed log lines; a line left empty is not written.

#include <filesystem>
#include <functional>
#include <spdlog/logger.h>
#include <string>
#include <string_view>
#include <vector>

#include "lib/pending_auth.hpp"

namespace vantel::lib {

struct AppState;

struct CallbackSource {
    spdlog::logger& log;
    // Only texts that begin with "vantel://" are looked at (the open-URL request skips this).
    bool needs_prefix = true;
    // Logged for every text with the prefix, before it is parsed; "{}": the text, its query
    // redacted.
    std::string_view detected_line;
    // Logged for every callback found; "{}...": the code cut to eight bytes, "{}": the state.
    std::string_view accepted_line;
};

// Calls `deliver` with each callback among `texts`, in order.
void for_each_callback(const std::vector<std::string>& texts, const CallbackSource& source,
                       const std::function<void(const PendingAuthCallback&)>& deliver);

// Keeps the pair in `state` for check_pending_auth and logs `stored_line`; nothing when the state
// is not registered yet.
void keep_pending_auth(AppState* state, const PendingAuthCallback& pair, spdlog::logger& log,
                       std::string_view stored_line);

// Writes the pair to the hand-off file `path` and logs the outcome: `failed_line` with the
// system's error, or `wrote_line` with the path quoted. A pair that cannot be serialised is
// skipped without a word.
void write_handoff_file(const std::filesystem::path& path, const PendingAuthCallback& pair,
                        spdlog::logger& log, std::string_view failed_line,
                        std::string_view wrote_line);

} // namespace vantel::lib
