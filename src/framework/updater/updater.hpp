#pragma once

// The application's updater: asks the update feed for its manifest, offers a newer version,
// and on request downloads the package, verifies its minisign signature against the built-in
// public key and only then puts it in place of the executable.
//
// Order of an installation, so that a refused or failed one changes nothing:
//   1. the offer, the public key, the signature and the package URL are read; the signature's
//      trusted comment must verify and name the offered version, newer than the running one;
//      the executable must be replaceable (its folder writable) - all before anything is
//      downloaded;
//   2. the package is downloaded into a private temporary file in the download folder (not the
//      executable's folder), within its DownloadBounds, reporting Started / Progress / Finished;
//   3. the temporary file is verified, and the version its signature's trusted comment names
//      must be the offered one and newer than the running one; a package that fails either is
//      deleted;
//   4. only then is it copied beside the executable and renamed over it; the temporary file
//      is deleted in every case.
//
// Thread-safe; every call blocks (network, disk) and belongs on a worker thread. One
// installation runs at a time.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>

#include "framework/app_config.hpp"
#include "framework/updater/update_manifest.hpp"
#include "services/api_client_http.hpp"

namespace vantel::framework::updater {

// How long and how large a package download may be. The time follows the package's size (the
// manifest's, else the announced one): a grace for the connection plus the size at the floor
// speed, never more than the cap, and the cap when no size is known. A package that trickles
// (2 bytes a second passes curl's "under 1 byte/s" check for ever) thus ends; so does one that
// goes past the manifest's size or the size cap.
//   e.g. 40 MB at 32 KiB/s: 60 s + 1221 s = about 21 minutes; 200 MB: the 30 minute cap.
struct DownloadBounds {
    std::uint64_t floor_bytes_per_second = 32 * 1024;
    std::chrono::milliseconds grace = std::chrono::seconds(60);
    std::chrono::milliseconds time_cap = std::chrono::minutes(30);
    std::uint64_t max_package_bytes = 512ULL * 1024 * 1024;

    [[nodiscard]] std::chrono::milliseconds time_for(std::optional<std::uint64_t> size) const {
        if (!size || floor_bytes_per_second == 0) {
            return time_cap;
        }
        const auto at_floor = std::chrono::milliseconds(*size * 1000 / floor_bytes_per_second);
        return std::min(time_cap, grace + at_floor);
    }
};

struct UpdaterSettings {
    std::string endpoint;   // the manifest's address
    std::string public_key; // Base64 of the minisign public key file
    Semver current_version;
    std::string platform = current_platform();
    std::filesystem::path executable;      // the file an update replaces
    std::filesystem::path download_folder; // where packages are downloaded and verified
    std::optional<std::string> ca_file;    // a CA bundle trusted instead of the system's
    DownloadBounds download_bounds;
};

// The largest manifest read; the feed's answer is refused beyond it.
inline constexpr std::uint64_t kMaxManifestBytes = 512 * 1024;

// A newer version offered by the feed; `rid` is the handle that installs it.
struct UpdateOffer {
    std::uint64_t rid = 0;
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::string body; // release notes (Markdown), may be empty
};
// {"version", "currentVersion", "date", "body", "rid"}, in that order
nlohmann::ordered_json to_json(const UpdateOffer& offer);

// Progress of one download, as the front-end receives it:
//   {"event": "Started", "data": {"contentLength": N or absent}}
//   {"event": "Progress", "data": {"chunkLength": N}}
//   {"event": "Finished"}
struct DownloadEvent {
    enum class Kind { Started, Progress, Finished } kind;
    std::optional<std::uint64_t> content_length; // Started
    std::uint64_t chunk_length = 0;              // Progress
};
nlohmann::ordered_json to_json(const DownloadEvent& event);

using DownloadListener = std::function<void(const DownloadEvent&)>;

class Updater {
public:
    explicit Updater(UpdaterSettings settings);

    // The offer when the feed announces a version newer than the running one, else none.
    std::expected<std::optional<UpdateOffer>, std::string> check(std::stop_token stop = {});

    // Downloads, verifies and installs the offer `rid`; does not restart.
    std::expected<void, std::string> download_and_install(std::uint64_t rid,
                                                          const DownloadListener& on_event,
                                                          std::stop_token stop = {});

private:
    std::expected<void, std::string>
    install(const UpdateManifest& manifest, const DownloadListener& on_event, std::stop_token stop);

    UpdaterSettings settings_;
    services::HttpClient feed_client_;
    services::HttpClient download_client_;
    std::mutex mutex_;
    std::map<std::uint64_t, UpdateManifest> offers_;
    std::uint64_t next_rid_ = 1;
    bool installing_ = false;
};

} // namespace vantel::framework::updater
