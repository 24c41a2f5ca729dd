/*
 * Filters, parses and logs incoming texts and leaves the storing to the function its caller passes
 * in. keep_pending_auth and write_handoff_file are the two places a parsed pair can end up, in
 * memory and on disk, and each logs with wording its caller supplies.
 */
#include "lib/callback_delivery.hpp"

#include <fmt/format.h>

#include "lib/app_state.hpp"
#include "utils/text_format.hpp"

namespace vantel::lib {

void for_each_callback(const std::vector<std::string>& texts, const CallbackSource& source,
                       const std::function<void(const PendingAuthCallback&)>& deliver) {
    for (const auto& text : texts) {
        if (source.needs_prefix && !has_callback_prefix(text)) {
            continue;
        }
        if (!source.detected_line.empty()) {
            // The wording arrives as data, so fmt::runtime is needed, and its placeholders are
            // matched with the arguments only when the line is logged.
            source.log.info(fmt::runtime(source.detected_line),
                            utils::quote_text(redact_callback_text(text)));
        }
        const auto pair = parse_auth_callback(text);
        if (!pair) {
            continue;
        }
        if (!source.accepted_line.empty()) {
            source.log.info(fmt::runtime(source.accepted_line), redact_code(pair->code),
                            pair->state);
        }
        deliver(*pair);
    }
}

void keep_pending_auth(AppState* state, const PendingAuthCallback& pair, spdlog::logger& log,
                       std::string_view stored_line) {
    if (state == nullptr) {
        return;
    }
    state->store_pending_auth(pair);
    log.info(fmt::runtime(stored_line));
}

void write_handoff_file(const std::filesystem::path& path, const PendingAuthCallback& pair,
                        spdlog::logger& log, std::string_view failed_line,
                        std::string_view wrote_line) {
    // This trial run drops its result. It separates a pair that cannot be serialised, which is
    // passed over, from a failed write, which is logged below.
    if (!serialize_pending_auth(pair)) {
        return;
    }
    if (auto written = write_pending_auth_file(path, pair); !written) {
        log.error(fmt::runtime(failed_line), written.error());
    } else {
        log.info(fmt::runtime(wrote_line), utils::quote_text(path.string()));
    }
}

} // namespace vantel::lib
