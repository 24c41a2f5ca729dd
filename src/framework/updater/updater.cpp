/*
 * Fetches the feed's manifest, keeps each newer version as a numbered offer, and installs an offer
 * on request. check() stores the parsed manifest under a fresh rid; download_and_install() looks
 * that rid up, claims the single installation slot and hands a copy to install(), which does the
 * checks, download, verification and replacement. mutex_ covers the offer map, the rid counter and
 * the installing flag, and is not held during network work. A rid is valid only on the Updater
 * whose check() returned it.
 */
#include "framework/updater/updater.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "framework/updater/executable_replacer.hpp"
#include "framework/updater/minisign.hpp"
#include "framework/updater/update_download_file.hpp"
#include "platform/installation_settings.hpp"
#include "utils/atomic_file.hpp"
#include "utils/base64.hpp"
#include "utils/log.hpp"
#include "utils/unique_fd.hpp"

namespace vantel::framework::updater {

namespace {

spdlog::logger& logger() {
    static auto& log = log::get(fmt::format("{}::updater", log::kFrameworkTarget));
    return log;
}

services::HttpClient download_config(const UpdaterSettings& settings) {
    auto config = services::build_transfer_client().config();
    config.ca_file = settings.ca_file;
    return services::HttpClient(config);
}

// The most of an error page read while downloading a package.
constexpr std::uint64_t kMaxErrorPageBytes = 64 * 1024;

// The signed version must be the offered one, and newer than the running one: a feed cannot
// pass off an older, validly signed package as an update.
std::expected<void, std::string> check_signed_version(const MinisignSignature& signature,
                                                      const UpdateManifest& manifest,
                                                      const Semver& running) {
    const auto version = version_in_trusted_comment(signature.trusted_comment);
    if (!version) {
        return std::unexpected(fmt::format("The update's signature names no version (trusted "
                                           "comment: {})",
                                           signature.trusted_comment));
    }
    // Compared by precedence, not as text, so a build suffix that differs between feed and
    // signature does not count as a mismatch.
    if (compare_versions(*version, manifest.version) != 0) {
        return std::unexpected(fmt::format("The update is signed as version {}, not as the "
                                           "offered version {}",
                                           version->to_string(), manifest.version_text));
    }
    // Zero is refused too: with 1.0.12 running, a package signed as 1.0.12 or 1.0.11 stops here.
    if (compare_versions(*version, running) <= 0) {
        return std::unexpected(fmt::format("The update's signed version {} is not newer than the "
                                           "running version {}",
                                           version->to_string(), running.to_string()));
    }
    return {};
}

} // namespace

nlohmann::ordered_json to_json(const UpdateOffer& offer) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = offer.version;
    out["currentVersion"] = offer.current_version;
    out["date"] =
        offer.date ? nlohmann::ordered_json(*offer.date) : nlohmann::ordered_json(nullptr);
    out["body"] = offer.body;
    out["rid"] = offer.rid;
    return out;
}

nlohmann::ordered_json to_json(const DownloadEvent& event) {
    switch (event.kind) {
    case DownloadEvent::Kind::Started: {
        nlohmann::ordered_json data = nlohmann::ordered_json::object();
        if (event.content_length) {
            data["contentLength"] = *event.content_length;
        }
        return {{"event", "Started"}, {"data", data}};
    }
    case DownloadEvent::Kind::Progress:
        return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
    case DownloadEvent::Kind::Finished:
        break;
    }
    // The doubled braces make an object with one pair; a single pair of braces would build the
    // array ["event", "Finished"].
    return {{"event", "Finished"}};
}

// settings_ is declared before both clients and so initialised first; the client initialisers read
// settings_ because the parameter has been moved from by then.
Updater::Updater(UpdaterSettings settings)
    : settings_(std::move(settings)),
      feed_client_(services::HttpClientConfig{.total_timeout = std::chrono::seconds(30),
                                              .connect_timeout = std::chrono::seconds(20),
                                              .low_speed_time = std::nullopt,
                                              .follow_redirects = true,
                                              .ca_file = settings_.ca_file}),
      download_client_(download_config(settings_)) {}

std::expected<std::optional<UpdateOffer>, std::string> Updater::check(std::stop_token stop) {
    const auto fail = [](std::string text) {
        logger().warn("Update check failed: {}", text);
        return std::unexpected(std::move(text));
    };
    const services::Request request("GET", settings_.endpoint);
    services::SendOptions options;
    options.limits.stop = stop;
    options.max_kept_body = kMaxManifestBytes;
    auto reply = feed_client_.send(request, options);
    if (!reply) {
        return fail(fmt::format("Could not fetch the update manifest: {}",
                                services::display_http_error(reply.error())));
    }
    // The status is judged before body_error, so a 503 whose page also broke off is reported as a
    // 503.
    if (reply->status < 200 || reply->status >= 300) {
        return fail(
            fmt::format("The update feed answered {}", services::status_text(reply->status)));
    }
    if (reply->body_error) {
        return fail(fmt::format("Could not fetch the update manifest: {}",
                                services::display_http_error(*reply->body_error)));
    }
    auto manifest = parse_update_manifest(reply->body, settings_.platform);
    if (!manifest) {
        return fail(manifest.error());
    }
    if (compare_versions(manifest->version, settings_.current_version) <= 0) {
        logger().info("No update: the feed offers {}, running {}", manifest->version_text,
                      settings_.current_version.to_string());
        return std::optional<UpdateOffer>{};
    }
    UpdateOffer offer;
    offer.version = manifest->version_text;
    offer.current_version = settings_.current_version.to_string();
    offer.date = manifest->pub_date;
    offer.body = manifest->notes;
    {
        std::lock_guard lock(mutex_);
        // Numbers start at 1 and are not reused. Earlier offers stay in the map, so a rid from a
        // previous check still installs the manifest it was issued for.
        offer.rid = next_rid_++;
        offers_.emplace(offer.rid, std::move(*manifest));
    }
    logger().info("Update available: {} (running {})", offer.version, offer.current_version);
    return offer;
}

std::expected<void, std::string> Updater::download_and_install(std::uint64_t rid,
                                                               const DownloadListener& on_event,
                                                               std::stop_token stop) {
    UpdateManifest manifest;
    {
        std::lock_guard lock(mutex_);
        const auto it = offers_.find(rid);
        if (it == offers_.end()) {
            return std::unexpected(fmt::format("Unknown update handle {}", rid));
        }
        // A second caller is refused at once rather than queued; test and set happen under one
        // lock, so two threads cannot both pass.
        if (installing_) {
            return std::unexpected(std::string("An update is already being installed"));
        }
        installing_ = true;
        // A copy, so install() can run for minutes without mutex_ and check() can add offers
        // meanwhile.
        manifest = it->second;
    }
    auto done = install(manifest, on_event, stop);
    std::lock_guard lock(mutex_);
    // Cleared after a returned error as well, so the same rid can be tried again.
    installing_ = false;
    if (done) {
        logger().info("Update {} installed at {}", manifest.version_text,
                      settings_.executable.string());
    } else {
        logger().error("Update {} not installed: {}", manifest.version_text, done.error());
    }
    return done;
}

// Runs the whole installation for one manifest while the caller holds the installing_ claim but
// not mutex_. Each step returns its error at once, so replace_executable() is reached only when
// all earlier ones have passed.
std::expected<void, std::string> Updater::install(const UpdateManifest& manifest,
                                                  const DownloadListener& on_event,
                                                  std::stop_token stop) {
    // 1. Everything that can be checked before the download.
    auto key = parse_public_key(settings_.public_key);
    if (!key) {
        return std::unexpected(key.error());
    }
    const auto signature_text = utils::decode_base64(manifest.package.signature);
    if (!signature_text) {
        return std::unexpected(std::string("The update signature is malformed: not Base64"));
    }
    auto signature = parse_signature(*signature_text);
    if (!signature) {
        return std::unexpected(signature.error());
    }
    if (!platform::is_https_or_loopback(manifest.package.url)) {
        return std::unexpected(
            std::string("The update package's address must use https (http only for a "
                        "loopback host)"));
    }
    // The trusted comment needs nothing from the package: a signature made with another key,
    // altered, or vouching for another version is refused before a byte is downloaded.
    if (auto trusted = verify_trusted_comment(*key, *signature); !trusted) {
        return trusted;
    }
    if (auto version = check_signed_version(*signature, manifest, settings_.current_version);
        !version) {
        return version;
    }
    // Asked now so that an executable which cannot be replaced is reported without a download
    // spent on it.
    if (auto replaceable = check_replaceable(settings_.executable); !replaceable) {
        return replaceable;
    }

    // 2. The download, into a private temporary file, within its bounds of size and time.
    UpdateDownloadFile package(settings_.download_folder);
    if (package.fd() < 0) {
        return std::unexpected(fmt::format("Cannot store the update download in {}: {}",
                                           settings_.download_folder.string(),
                                           std::strerror(package.error())));
    }
    const auto& bounds = settings_.download_bounds;
    const auto began = std::chrono::steady_clock::now();
    // The manifest's size can lower the ceiling but not raise it: 48213760 gives 48213760, while
    // no size or one above the cap gives the cap, by default 536870912.
    const auto max_bytes = std::min(manifest.package.size.value_or(bounds.max_package_bytes),
                                    bounds.max_package_bytes);
    // With the default bounds, 48213760 bytes take 1471367 ms at the floor speed; with the 60 s
    // grace the limit is 1531367 ms, under the 30 minute cap.
    auto limit = bounds.time_for(manifest.package.size);
    std::optional<std::string> out_of_bounds;
    std::uint64_t received = 0;
    bool started = false;
    int write_error = 0;
    services::SendOptions options;
    options.limits.stop = stop;
    options.limits.deadline = began + limit; // also ends a transfer that stalls altogether
    options.max_kept_body = kMaxErrorPageBytes;
    // Only a success's body reaches the file; an error page stays in the reply.
    options.body_sink = services::BodySink{
        [&](std::optional<std::uint64_t> length) {
            started = true;
            // The announced length counts only when the manifest gives no size, and min() lets it
            // shorten the limit, not extend it: 40000000 bytes turn the default 30 minute cap into
            // 1280703 ms. The chunk check and the test after send() see the new value;
            // options.limits.deadline keeps the one set above.
            if (length && !manifest.package.size) {
                limit = std::min(limit, bounds.time_for(length));
            }
            on_event(DownloadEvent{DownloadEvent::Kind::Started, length, 0});
        },
        [&](std::string_view chunk) {
            // Counted before writing, so the chunk that crosses the ceiling is not stored: at a
            // maximum of 100, 90 received plus a chunk of 20 is refused, while exactly 100 passes.
            received += chunk.size();
            if (received > max_bytes) {
                out_of_bounds = fmt::format("Could not download the update: it is larger than "
                                            "{} bytes",
                                            max_bytes);
                return false;
            }
            if (std::chrono::steady_clock::now() - began > limit) {
                out_of_bounds = fmt::format("Could not download the update: it did not arrive "
                                            "within {} seconds",
                                            std::chrono::ceil<std::chrono::seconds>(limit).count());
                return false;
            }
            if (!utils::write_all(package.fd(), chunk)) {
                // Saved at once, since a later library call may overwrite errno.
                write_error = errno;
                return false;
            }
            // Sent after the write and carrying this chunk's size, not a running total; a listener
            // that shows progress adds them up.
            on_event(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, chunk.size()});
            return true;
        }};
    const services::Request request("GET", manifest.package.url);
    auto reply = download_client_.send(request, options);
    // A callback that returned false has left the real cause in write_error or out_of_bounds, so
    // these are read before the reply, whose own error would hide it.
    if (write_error != 0) {
        return std::unexpected(
            fmt::format("Cannot store the update download: {}", std::strerror(write_error)));
    }
    if (out_of_bounds) {
        return std::unexpected(*out_of_bounds);
    }
    // A failure at or after the limit is taken for the deadline, unless the caller asked to stop;
    // then the client's own error is reported below.
    if (!reply && std::chrono::steady_clock::now() - began >= limit && !stop.stop_requested()) {
        return std::unexpected(fmt::format("Could not download the update: it did not arrive "
                                           "within {} seconds",
                                           std::chrono::ceil<std::chrono::seconds>(limit).count()));
    }
    if (!reply) {
        return std::unexpected(fmt::format("Could not download the update: {}",
                                           services::display_http_error(reply.error())));
    }
    if (reply->status < 200 || reply->status >= 300) {
        return std::unexpected(fmt::format("Could not download the update: the server answered {}",
                                           services::status_text(reply->status)));
    }
    if (reply->body_error) {
        return std::unexpected(fmt::format("Could not download the update: {}",
                                           services::display_http_error(*reply->body_error)));
    }
    // Data is flushed before the file is verified and copied by path. close() is checked as well
    // because some file systems report a failed write only then.
    if (::fsync(package.fd()) != 0 || package.close() != 0) {
        return std::unexpected(
            fmt::format("Cannot store the update download: {}", std::strerror(errno)));
    }
    // If the first callback never ran, the listener still gets Started before Finished.
    if (!started) {
        on_event(DownloadEvent{DownloadEvent::Kind::Started, std::nullopt, 0});
    }
    // Marks the end of the download only; verification and replacement can still fail, so success
    // is known from the return value.
    on_event(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});

    // 3. Verification, before anything is installed.
    if (auto verified = verify_file(*key, *signature, package.path()); !verified) {
        return verified;
    }
    logger().info("Update {} verified (trusted comment: {})", manifest.version_text,
                  signature->trusted_comment);

    // 4. In place of the executable.
    return replace_executable(package.path(), settings_.executable);
}

} // namespace vantel::framework::updater
