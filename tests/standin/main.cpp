// vantel-standin: the service stand-in on the local environment's ports, for running the
// application by hand.
#include "standin/bulk_seed.hpp"
#include "standin/control_examples.hpp"
#include "standin/control_listener.hpp"
#include "standin/standin_server.hpp"
#include "standin/state_file.hpp"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <pthread.h>
#include <sstream>
#include <string_view>

namespace {

// Must stay a string literal: it is printed through `data()`, which relies on the terminating
// zero.
constexpr std::string_view usage =
    "Usage: vantel-standin [--seed demo|none] [--seed-files N] [--api-port N] [--web-port N]\n"
    "                      [--update-port N] [--desktop-secret HEX32] [--control-port N]\n"
    "                      [--update-version V --update-package FILE --update-signature FILE]\n"
    "                      [--latency-ms N] [--state-file FILE]\n"
    "Serves the stand-in of the Vantel service over plain HTTP on 127.0.0.1: the API under\n"
    "\"/v2\" (default port 8080), the web application (5173) and the update feed (3000).\n"
    "Port 0 picks a free port; the addresses are printed. Without --desktop-secret a random\n"
    "secret is generated and printed. The --update-* options publish FILE as version V on the\n"
    "update feed with its minisign signature file. --control-port opens the control API for\n"
    "tests under \"/control/\" on 127.0.0.1. --seed-files adds N files of 1 KiB in folders of\n"
    "ten under 20 people (a large first sync). --latency-ms answers every API and storage\n"
    "request N milliseconds after it arrived, like a distant service (default 0).\n"
    "--state-file keeps the service in FILE across runs: read at start when it exists (the\n"
    "seed options then add nothing), written when it changed (every second) and at exit,\n"
    "with mode 0600, since it holds the sessions and tokens.\n";

// The whole text must be a number from 0 to 65535: "80x" stops early, "-1" and an empty text do
// not parse, and "70000" is too large. `port` is left alone on failure.
bool parse_port(std::string_view text, std::uint16_t& port) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Exactly 32 hex digits in lower case; capitals are refused.
bool is_secret_form(std::string_view text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::optional<std::string> read_whole_file(std::string_view path) {
    std::ifstream in{std::string(path), std::ios::binary};
    std::stringstream text;
    text << in.rdbuf();
    // Tests the input stream, not `text`: a file that cannot be opened gives nullopt, while an
    // empty file gives an empty string.
    if (!in) {
        return std::nullopt;
    }
    return text.str();
}

} // namespace

int main(int argc, char** argv) {
    vantel::standin::Options options;
    options.api_port = 8080;
    options.web_port = 5173;
    options.update_port = 3000;
    // The log goes to stderr, so stdout carries only the addresses and settings.
    options.access_log = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
    };
    std::string seed = "none";
    // Kept optional because 0 is a valid value that asks for a free port, while no value means no
    // control listener.
    std::optional<std::uint16_t> control_port;
    std::optional<std::string> state_path;
    unsigned bulk_files = 0;
    unsigned latency_ms = 0;
    std::optional<vantel::standin::UpdateRelease> published;
    // Creates the release at the first --update-* option, so these may come in any order and share
    // one object. Without any of them `published` stays empty and nothing is replaced later.
    const auto release = [&]() -> vantel::standin::UpdateRelease& {
        if (!published) {
            published.emplace();
            published->package_name = "vantel-desktop";
            published->notes = "A release published on the command line.";
        }
        return *published;
    };

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        // Checked before the value, since help is the one option that takes none.
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage.data(), stdout);
            return 0;
        }
        if (!has_value) {
            std::fprintf(stderr, "Missing value for %s\n%s", argv[i], usage.data());
            return 2;
        }
        // Steps over the value. From here `argv[i - 1]` is the option and `argv[i]` its value,
        // which the error message below relies on.
        const std::string_view value = argv[++i];
        bool ok = true;
        if (arg == "--seed") {
            seed = value;
            ok = seed == "demo" || seed == "none";
        } else if (arg == "--seed-files") {
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), bulk_files);
            // The comparison with the end refuses trailing text such as "10x". The upper limit
            // also keeps the later conversion to int in range.
            ok = ec == std::errc{} && end == value.data() + value.size() && bulk_files <= 1000000;
        } else if (arg == "--latency-ms") {
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), latency_ms);
            ok = ec == std::errc{} && end == value.data() + value.size() && latency_ms <= 600000;
        } else if (arg == "--api-port") {
            ok = parse_port(value, options.api_port);
        } else if (arg == "--web-port") {
            ok = parse_port(value, options.web_port);
        } else if (arg == "--update-port") {
            ok = parse_port(value, options.update_port);
        } else if (arg == "--update-version") {
            release().version = value;
        } else if (arg == "--update-package" || arg == "--update-signature") {
            // An unreadable file leaves an empty string in the release, but `ok` is then false and
            // the program ends before anything is published.
            const auto bytes = read_whole_file(value);
            ok = bytes.has_value();
            (arg == "--update-package" ? release().package : release().signature_file) =
                bytes.value_or("");
        } else if (arg == "--state-file") {
            state_path = value;
            ok = !value.empty();
        } else if (arg == "--control-port") {
            // `emplace` sets a port of 0 for `parse_port` to fill in. If parsing fails the option
            // still counts as given, but the program exits below.
            ok = parse_port(value, control_port.emplace());
        } else if (arg == "--desktop-secret") {
            options.desktop_secret = value;
            ok = is_secret_form(value);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "Invalid argument: %s %s\n%s", argv[i - 1], argv[i], usage.data());
            return 2;
        }
    }

    // Block the stop signals before any server thread exists, then wait for them here.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads inherit this mask, so a stop signal stays pending until `sigwait` takes it, even
    // during start-up, instead of ending the process before the state is written.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    vantel::standin::StandinServer server(options);
    std::optional<vantel::standin::StateFile> state_file;
    bool restored = false;
    if (state_path) {
        // Loading comes before any seeding, because its result decides whether there is seeding at
        // all. An error ends the run; false means that there was nothing to restore.
        auto loaded = state_file.emplace(server, *state_path).load();
        if (!loaded) {
            std::fprintf(stderr, "%s\n", loaded.error().c_str());
            return 1;
        }
        restored = *loaded;
    }
    std::string demo_user;
    if (seed == "demo") {
        if (!restored) {
            // A restored service is not seeded again, which would add the sample data a second
            // time. Its first user takes the place of the demo user, if it has one.
            demo_user = server.seed_demo();
        } else if (const auto users = server.users(); !users.empty()) {
            demo_user = users.front().id;
        }
        // The feed announces the running version, so an update check finds nothing newer.
        vantel::standin::UpdateRelease current;
        current.version = VANTEL_VERSION;
        current.notes = "The version you are running.";
        server.set_update_release(std::move(current));
    }
    if (!restored) {
        vantel::standin::seed_bulk_files(server, static_cast<int>(bulk_files));
    }
    // Comes after the demo release so that a release given on the command line replaces it.
    if (published) {
        server.set_update_release(std::move(*published));
    }
    server.set_latency(std::chrono::milliseconds(latency_ms));
    // Starts only when data, release and latency are in place, so no client meets a half-filled
    // service.
    if (const auto started = server.start(); !started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }

    // Declared after `server`, so it is destroyed first, also on the early return below.
    std::optional<vantel::standin::ControlListener> control;
    if (control_port) {
        control.emplace(server, *control_port);
        if (const auto started = control->start(); !started) {
            std::fprintf(stderr, "%s\n", started.error().c_str());
            return 1;
        }
    }

    // Printed after the start, since a port given as 0 has its real number only then.
    fmt::print("Vantel service stand-in\n"
               "  API:         {}\n"
               "  Web app:     {}\n"
               "  Update feed: {}\n\n"
               "Installation settings:\n"
               "VANTEL_API_BASE_URL={}\n"
               "VANTEL_DESKTOP_SECRET={}\n"
               "VANTEL_UPDATE_URL={}\n",
               server.api_base_url(), server.web_app_url(), server.latest_json_url(),
               server.api_base_url(), server.desktop_secret(), server.latest_json_url());
    // Empty unless the demo seed was asked for and a user exists, so no tokens are issued
    // otherwise.
    if (!demo_user.empty()) {
        // Throwaway credentials of this local stand-in, so that its API can be tried with curl.
        const auto tokens = server.issue_tokens(demo_user);
        // The doubled braces are format escapes; the printed command sends an empty JSON object.
        fmt::print(
            "\nSample data loaded; the web sign-in signs in {}.\n"
            "Access token for trying the API: {}\n"
            "  curl -X POST -H 'x-desktop-secret: {}' -H 'Authorization: Bearer {}' \\\n"
            "       -H 'Content-Type: application/json' -d '{{}}' {}/desktop/sync/heartbeat\n",
            server.users().front().email, tokens.access_token, server.desktop_secret(),
            tokens.access_token, server.api_base_url());
    }
    if (state_file) {
        fmt::print("\nState file: {} ({})\n", state_file->path().string(),
                   restored ? "the service as the last run left it" : "a new service");
        // Saving begins after loading and seeding, so the file is not written from a service that
        // is still being filled.
        state_file->start_saving(std::chrono::seconds(1));
    }
    if (control) {
        fmt::print("\nControl API: {}\n{}", control->url(),
                   vantel::standin::control_examples(server, control->url()));
    }
    // Output to a pipe is buffered in full, so without this a script waiting for the addresses
    // would see nothing while the program sleeps in `sigwait`.
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    // The order matters: the control listener and the server stop first, so nothing changes the
    // service any more when the state file is stopped last and writes what is left.
    if (control) {
        control->stop();
    }
    server.stop();
    if (state_file) {
        state_file->stop();
    }
    return 0;
}
