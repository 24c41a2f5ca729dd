/*
 * Receives sign-in callbacks from a second launch or an open-URL event, stores them in the shared
 * state and announces them to the front-end. The second-launch path also writes a hand-off file,
 * which it leaves to a spawned job, while the event path does all its work on the calling thread.
 * Since such jobs can overlap, a process-wide HandoffOrder numbers the launches and drops outdated
 * writes.
 */
#include "lib/deep_link.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "framework/app_handle.hpp"
#include "lib/app_state.hpp"
#include "lib/callback_delivery.hpp"
#include "lib/pending_auth.hpp"
#include "utils/log.hpp"
#include "utils/text_format.hpp"

namespace vantel::lib {

namespace {
spdlog::logger& logger() {
    return log::get("vantel_desktop_lib::lib::deep_link");
}

// Hand-off writes run on workers, so two launches close together could finish in either
// order. Each launch takes a number in arrival order; a write older than the last one made to
// the same file is skipped, so the file always ends with the latest launch's pair.
class HandoffOrder {
public:
    std::uint64_t next_ticket() {
        std::lock_guard lock(mutex_);
        // Numbers start at 1, so the 0 that a new entry in written_ begins with is older than any
        // ticket.
        return ++issued_;
    }

    // Runs `write` unless a later ticket has already written `path`; writes of one file never
    // overlap.
    template <class Write>
    void write_in_order(const std::filesystem::path& path, std::uint64_t ticket, Write&& write) {
        std::lock_guard lock(mutex_);
        auto& last = written_[path];
        // If launch 2 writes first, last is 2 and launch 1 is skipped. Equal tickets pass, because
        // the pairs of one launch share a ticket and are written in turn, the last one staying.
        if (ticket < last) {
            return;
        }
        // Recorded before the write and whatever its outcome, so a failed write still keeps older
        // launches out.
        last = ticket;
        write();
    }

private:
    std::mutex mutex_;
    std::uint64_t issued_ = 0;
    std::map<std::filesystem::path, std::uint64_t> written_;
};

// One instance serves all jobs; a function-local static is initialised once even when threads race
// to it.
HandoffOrder& handoff_order() {
    static HandoffOrder order;
    return order;
}

} // namespace

void emit_auth_callback(framework::AppHandle& app, const std::string& code,
                        const std::string& state) {
    nlohmann::ordered_json payload;
    payload["code"] = code;
    payload["state"] = state;
    app.emit("auth_callback", payload);
}

void on_second_instance(framework::AppHandle& app, AppState* state,
                        const std::vector<std::string>& args, const std::filesystem::path& data_dir,
                        const Spawner& spawn) {
    logger().info("Single instance callback, args: {}",
                  redact_callback_text(utils::debug_list(args)));
    const CallbackSource source{logger(), true, "Deep link URL from single-instance: {}",
                                "Auth callback from deep link - code: {}..., state: {}"};
    std::vector<PendingAuthCallback> pairs;
    for_each_callback(args, source, [&](const PendingAuthCallback& pair) {
        keep_pending_auth(state, pair, logger(), "Single-instance: stored pending auth in Mutex");
        pairs.push_back(pair);
    });
    // The number is drawn before the job is spawned; drawn inside it, it would follow the order in
    // which workers start, not the order of the launches.
    const auto ticket = handoff_order().next_ticket();
    // The pairs and the folder are held by value because the job can run after this function has
    // returned; only app is held by reference.
    spawn([&app, pairs = std::move(pairs), data_dir, ticket] {
        const auto path = pending_auth_path_in(data_dir);
        for (const auto& pair : pairs) {
            handoff_order().write_in_order(path, ticket, [&] {
                write_handoff_file(path, pair, logger(), "Failed to write pending_auth file: {}",
                                   "Single-instance: wrote pending auth to {}");
            });
            emit_auth_callback(app, pair.code, pair.state);
        }
        // Runs even when no callback was found, so a plain second launch brings the window
        // forward.
        app.show_window();
        app.focus_window();
    });
}

void on_deep_link_event(framework::AppHandle& app, AppState* state, std::string_view payload) {
    logger().info("Deep link event received: {}", utils::quote_text(redact_callback_text(payload)));
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // test drops.
    const auto urls = nlohmann::json::parse(payload, nullptr, false);
    if (urls.is_discarded() || !urls.is_array()) {
        return;
    }
    std::vector<std::string> texts;
    for (const auto& url : urls) {
        if (!url.is_string()) {
            // One element that is not a string abandons the whole event, before any callback has
            // been stored or sent.
            return;
        }
        texts.push_back(url.get<std::string>());
    }
    // The detected line is empty because the whole payload has already been logged above.
    const CallbackSource source{
        logger(), false, {}, "Deep link handler: auth callback with code: {}..., state: {}"};
    for_each_callback(texts, source, [&](const PendingAuthCallback& pair) {
        keep_pending_auth(state, pair, logger(),
                          "Deep link handler: stored pending auth for polling");
        emit_auth_callback(app, pair.code, pair.state);
        app.focus_window();
    });
}

} // namespace vantel::lib
