// First sync of 10,000 files of 1 KiB in 1,000 folders (20 contacts with 50 folders each) from
// the stand-in service: the time of one engine run from an empty store (snapshot pages, the tree
// build, the download of every file), against a bare libcurl loop in the same run that creates
// the same folders and fetches every file the way the protocol requires (its download URL, then
// the storage URL) into place. Prints the ratio (target: 2 or less) and fails when a file did
// not arrive.
//
// The same at a real service's round trip: the stand-in answers every request 20 ms after it
// arrived, and 2,000 files of 1 KiB in 200 folders are synced, against a bare libcurl client that
// keeps 8 files in flight and sends the same two requests per file. Prints the ratio (target:
// 1.3 or less), the time of a bare client that fetches one file at a time (timed on a sample and
// scaled), and the requests per file of both sides (they must match for a fair ratio).
#include <benchmark/benchmark.h>

#include <chrono>
#include <curl/curl.h>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "benchmarks/bare_transfers.hpp"
#include "database/connection.hpp"
#include "services/api_client.hpp"
#include "standin/standin_server.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/engine/offline_manager.hpp"
#include "sync/engine/sync_engine.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The service's tree: each contact has folders of files.
struct Layout {
    int contacts;
    int folders_per_contact;
    int files_per_folder;

    int files() const { return contacts * folders_per_contact * files_per_folder; }
};

constexpr Layout kOverLoopback{20, 50, 10};
constexpr Layout kAtLatency{20, 10, 10};
constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr std::size_t kBareInFlight = 8;
// The one-at-a-time client is timed on this many files (a full run would take over a minute).
constexpr std::size_t kOneAtATimeSample = 200;
constexpr std::size_t kFileSize = 1024;

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Fetches files with one reused handle: the download URL from the API, then the bytes.
class BareDownloader {
public:
    BareDownloader(std::string base, const std::string& secret, const std::string& token)
        : base_(std::move(base)) {
        curl_ = curl_easy_init();
        api_headers_ = curl_slist_append(api_headers_, ("x-desktop-secret: " + secret).c_str());
        api_headers_ = curl_slist_append(api_headers_, ("Authorization: Bearer " + token).c_str());
    }
    ~BareDownloader() {
        curl_slist_free_all(api_headers_);
        curl_easy_cleanup(curl_);
    }

    bool download(const std::string& id, const fs::path& target) {
        std::string reply;
        if (!get(base_ + "/desktop/files/" + id + "/download", api_headers_, reply)) {
            return false;
        }
        const auto link = json::parse(reply, nullptr, false);
        if (!link.contains("data")) {
            return false;
        }
        std::string bytes;
        if (!get(link["data"]["url"].get<std::string>(), nullptr, bytes)) {
            return false;
        }
        std::ofstream(target, std::ios::binary) << bytes;
        return true;
    }

private:
    bool get(const std::string& url, curl_slist* headers, std::string& body) {
        curl_easy_reset(curl_);
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
        long status = 0;
        return curl_easy_perform(curl_) == CURLE_OK &&
               curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
               status == 200;
    }

    std::string base_;
    CURL* curl_ = nullptr;
    curl_slist* api_headers_ = nullptr;
};

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A stand-in seeded with the layout, the engine that syncs it into base/Drive from an empty
// store, and where the bare client puts each file (base/Bare).
struct FirstSyncSetup {
    struct Seeded {
        std::string id;
        fs::path bare_path;
    };
    std::unique_ptr<vantel::standin::StandinServer> server;
    std::vector<Seeded> seeded;
    std::vector<fs::path> bare_folders;
    std::string token;
    fs::path drive;
    std::shared_ptr<vantel::sync::SyncEngine> engine;
};

std::expected<FirstSyncSetup, std::string> prepare_first_sync(const fs::path& base,
                                                              const Layout& layout) {
    vantel::sync::clear_immutable_flag(base / "Drive" / "Contacts");
    fs::remove_all(base);
    FirstSyncSetup setup;
    vantel::standin::Options options;
    options.logged_body_limit = 256;
    setup.server = std::make_unique<vantel::standin::StandinServer>(options);
    auto& server = *setup.server;
    const std::string bytes(kFileSize, 'v');
    for (int c = 0; c < layout.contacts; ++c) {
        const auto contact = server.add_person("Client", fmt::format("{:02}", c));
        for (int f = 0; f < layout.folders_per_contact; ++f) {
            const auto name = fmt::format("Matter {:02}", f);
            const auto folder = server.add_folder({name, {std::nullopt, contact, std::nullopt}});
            const auto dir = base / "Bare" / "Contacts" / fmt::format("Client {:02}", c) / name;
            setup.bare_folders.push_back(dir);
            vantel::standin::FileSeed seed;
            seed.placement = {folder, contact, std::nullopt};
            seed.content = bytes;
            for (int n = 0; n < layout.files_per_folder; ++n) {
                seed.name = fmt::format("doc-{}.pdf", n);
                setup.seeded.push_back({server.add_file(seed), dir / seed.name});
            }
        }
    }
    if (!server.start()) {
        return std::unexpected("the stand-in did not start");
    }
    setup.token = server.issue_tokens(server.add_user("me@firm.test")).access_token;
    auto api = std::make_shared<vantel::services::ApiClient>(
        vantel::platform::InstallationSettings{server.api_base_url(), server.desktop_secret()},
        std::make_shared<vantel::utils::MemorySecretBackend>());
    api->set_access_token(setup.token);
    fs::create_directories(base);
    auto opened = vantel::database::open_database(base / "vantel.db");
    if (!opened) {
        return std::unexpected(opened.error().to_string());
    }
    setup.drive = base / "Drive";
    setup.engine = std::make_shared<vantel::sync::SyncEngine>(
        api, *opened, setup.drive.string(),
        std::make_shared<vantel::sync::OfflineManager>((base / "queue").string(), *opened));
    return setup;
}

// Counts the synced files, removes everything, and tells what did not arrive (empty: all did).
std::string
finish_first_sync(const fs::path& base, const FirstSyncSetup& setup, int files,
                  const std::expected<vantel::sync::SyncSummary, vantel::sync::SyncError>& synced,
                  std::size_t bare_ok) {
    std::size_t on_disk = 0;
    for (auto it = fs::recursive_directory_iterator(setup.drive); it != fs::end(it); ++it) {
        on_disk += it->is_regular_file() && it->file_size() == kFileSize ? 1 : 0;
    }
    vantel::sync::clear_immutable_flag(setup.drive / "Contacts");
    fs::remove_all(base);
    if (synced && bare_ok == static_cast<std::size_t>(files) &&
        on_disk == static_cast<std::size_t>(files)) {
        return {};
    }
    return fmt::format("files did not arrive: {} of {} ({}), bare client {}", on_disk, files,
                       synced ? "ok" : synced.error().to_string(), bare_ok);
}

void BM_FirstSync(benchmark::State& state) {
    const fs::path base =
        fs::temp_directory_path() / fmt::format("vantel_first_sync_{}", ::getpid());
    const int files = kOverLoopback.files();
    for (auto _ : state) {
        state.PauseTiming();
        auto setup = prepare_first_sync(base, kOverLoopback);
        if (!setup) {
            state.SkipWithError(setup.error().c_str());
            break;
        }
        auto& server = *setup->server;
        BareDownloader bare(server.api_base_url(), server.desktop_secret(), setup->token);
        state.ResumeTiming();

        const auto bare_start = Clock::now();
        std::size_t bare_ok = 0;
        for (const auto& dir : setup->bare_folders) {
            fs::create_directories(dir);
        }
        for (const auto& file : setup->seeded) {
            bare_ok += bare.download(file.id, file.bare_path) ? 1 : 0;
        }
        const auto bare_done = Clock::now();
        const auto synced = setup->engine->run_sync();
        const auto sync_done = Clock::now();

        state.PauseTiming();
        const double bare_ms = ms_between(bare_start, bare_done);
        const double sync_ms = ms_between(bare_done, sync_done);
        state.counters["bare_ms"] = bare_ms;
        state.counters["sync_ms"] = sync_ms;
        state.counters["ratio"] = sync_ms / bare_ms;
        fmt::print("first sync of {} files of 1 KiB in {} folders: bare libcurl loop {:.1f} ms, "
                   "engine run {:.1f} ms, ratio {:.2f} (target <= 2)\n",
                   files, setup->bare_folders.size(), bare_ms, sync_ms, sync_ms / bare_ms);
        if (const auto missing = finish_first_sync(base, *setup, files, synced, bare_ok);
            !missing.empty()) {
            state.SkipWithError(missing.c_str());
            break;
        }
        state.ResumeTiming();
    }
}

void BM_FirstSyncAtLatency(benchmark::State& state) {
    const fs::path base =
        fs::temp_directory_path() / fmt::format("vantel_first_sync_latency_{}", ::getpid());
    const int files = kAtLatency.files();
    for (auto _ : state) {
        state.PauseTiming();
        auto setup = prepare_first_sync(base, kAtLatency);
        if (!setup) {
            state.SkipWithError(setup.error().c_str());
            break;
        }
        auto& server = *setup->server;
        server.set_latency(kLatency);
        curl_slist* api_headers = nullptr;
        api_headers = curl_slist_append(api_headers,
                                        ("x-desktop-secret: " + server.desktop_secret()).c_str());
        api_headers =
            curl_slist_append(api_headers, ("Authorization: Bearer " + setup->token).c_str());
        // A file: its download link from the API, then its bytes from storage into place.
        const vantel::benchmarks::BareChain download = [&](std::size_t i, int step, long status,
                                                           const std::string& reply) {
            using vantel::benchmarks::BareStep;
            const auto& file = setup->seeded[i];
            if (step == 0) {
                return BareStep::send(
                    {server.api_base_url() + "/desktop/files/" + file.id + "/download",
                     "GET",
                     {},
                     api_headers});
            }
            if (status != 200) {
                return BareStep::failed();
            }
            if (step == 1) {
                const auto link = json::parse(reply, nullptr, false);
                if (!link.contains("data")) {
                    return BareStep::failed();
                }
                return BareStep::send({link["data"]["url"].get<std::string>(), "GET", {}, nullptr});
            }
            std::ofstream(file.bare_path, std::ios::binary) << reply;
            return BareStep::done();
        };
        state.ResumeTiming();

        server.clear_requests();
        server.reset_peak_requests_in_flight();
        const auto bare_start = Clock::now();
        for (const auto& dir : setup->bare_folders) {
            fs::create_directories(dir);
        }
        const auto bare_ok =
            vantel::benchmarks::run_bare_chains(setup->seeded.size(), kBareInFlight, download);
        const auto bare_done = Clock::now();
        const auto bare_requests = server.requests().size();
        const auto bare_peak = server.peak_requests_in_flight();
        const auto one_at_a_time_ok =
            vantel::benchmarks::run_bare_chains(kOneAtATimeSample, 1, download);
        const auto one_at_a_time_done = Clock::now();
        server.clear_requests();
        server.reset_peak_requests_in_flight();
        const auto sync_start = Clock::now();
        const auto synced = setup->engine->run_sync();
        const auto sync_done = Clock::now();

        state.PauseTiming();
        const double bare_ms = ms_between(bare_start, bare_done);
        const double one_at_a_time_ms = ms_between(bare_done, one_at_a_time_done) *
                                        static_cast<double>(files) / kOneAtATimeSample;
        const double sync_ms = ms_between(sync_start, sync_done);
        state.counters["bare_ms"] = bare_ms;
        state.counters["one_at_a_time_ms"] = one_at_a_time_ms;
        state.counters["sync_ms"] = sync_ms;
        state.counters["ratio"] = sync_ms / bare_ms;
        fmt::print("first sync of {} files of 1 KiB in {} folders at {} ms per request: bare "
                   "libcurl client with {} in flight {:.1f} ms, one at a time {:.1f} ms (timed "
                   "on {} files, scaled), engine run {:.1f} ms, ratio {:.2f} (target <= 1.3); "
                   "requests per file: bare {:.2f}, engine {:.2f}; most requests in flight: "
                   "bare {}, engine {}\n",
                   files, setup->bare_folders.size(), kLatency.count(), kBareInFlight, bare_ms,
                   one_at_a_time_ms, kOneAtATimeSample, sync_ms, sync_ms / bare_ms,
                   static_cast<double>(bare_requests) / files,
                   static_cast<double>(server.requests().size()) / files, bare_peak,
                   server.peak_requests_in_flight());
        curl_slist_free_all(api_headers);
        const auto missing = finish_first_sync(base, *setup, files, synced,
                                               one_at_a_time_ok == kOneAtATimeSample ? bare_ok : 0);
        if (!missing.empty()) {
            state.SkipWithError(missing.c_str());
            break;
        }
        state.ResumeTiming();
    }
}

BENCHMARK(BM_FirstSync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstSyncAtLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
