// First sync of 10,000 files of 1 KiB in 1,000 folders (20 contacts with 50 folders each) from
// the stand-in service: the time of one engine run from an empty store (snapshot pages, the tree
// build, the download of every file), against a bare libcurl loop in the same run that creates
// the same folders and fetches every file the way the protocol requires (its download URL, then
// the storage URL) into place. Prints the ratio (target: 2 or less) and fails when a file did
// not arrive.
#include <benchmark/benchmark.h>

#include <chrono>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "database/connection.hpp"
#include "services/api_client.hpp"
#include "standin/standin_server.hpp"
#include "sync/folder_structure.hpp"
#include "sync/offline_manager.hpp"
#include "sync/sync_engine.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kContacts = 20;
constexpr int kFoldersPerContact = 50;
constexpr int kFilesPerFolder = 10;
constexpr int kFiles = kContacts * kFoldersPerContact * kFilesPerFolder;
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

void BM_FirstSync(benchmark::State& state) {
    const fs::path base =
        fs::temp_directory_path() / fmt::format("vantel_first_sync_{}", ::getpid());
    for (auto _ : state) {
        state.PauseTiming();
        vantel::sync::clear_immutable_flag(base / "Drive" / "Contacts");
        fs::remove_all(base);
        vantel::standin::Options options;
        options.logged_body_limit = 256;
        vantel::standin::StandinServer server(options);
        const std::string bytes(kFileSize, 'v');
        struct Seeded {
            std::string id;
            fs::path bare_path;
        };
        std::vector<Seeded> seeded;
        std::vector<fs::path> bare_folders;
        for (int c = 0; c < kContacts; ++c) {
            const auto contact = server.add_person("Client", fmt::format("{:02}", c));
            for (int f = 0; f < kFoldersPerContact; ++f) {
                const auto name = fmt::format("Matter {:02}", f);
                const auto folder =
                    server.add_folder({name, {std::nullopt, contact, std::nullopt}});
                const auto dir = base / "Bare" / "Contacts" / fmt::format("Client {:02}", c) / name;
                bare_folders.push_back(dir);
                for (int n = 0; n < kFilesPerFolder; ++n) {
                    const auto file_name = fmt::format("doc-{}.pdf", n);
                    const auto id =
                        server.add_file({file_name, {folder, contact, std::nullopt}, bytes});
                    seeded.push_back({id, dir / file_name});
                }
            }
        }
        if (!server.start()) {
            state.SkipWithError("the stand-in did not start");
            break;
        }
        const auto token = server.issue_tokens(server.add_user("me@firm.test")).access_token;
        auto api = std::make_shared<vantel::services::ApiClient>(
            vantel::platform::InstallationSettings{server.api_base_url(), server.desktop_secret()},
            std::make_shared<vantel::utils::MemorySecretBackend>());
        api->set_access_token(token);
        fs::create_directories(base);
        auto opened = vantel::database::open_database(base / "vantel.db");
        if (!opened) {
            state.SkipWithError(opened.error().to_string().c_str());
            break;
        }
        auto db = *opened;
        const fs::path drive = base / "Drive";
        auto engine = std::make_shared<vantel::sync::SyncEngine>(
            api, db, drive.string(),
            std::make_shared<vantel::sync::OfflineManager>((base / "queue").string(), db));
        BareDownloader bare(server.api_base_url(), server.desktop_secret(), token);
        state.ResumeTiming();

        const auto bare_start = Clock::now();
        int bare_ok = 0;
        for (const auto& dir : bare_folders) {
            fs::create_directories(dir);
        }
        for (const auto& file : seeded) {
            bare_ok += bare.download(file.id, file.bare_path) ? 1 : 0;
        }
        const auto bare_done = Clock::now();
        const auto synced = engine->run_sync();
        const auto sync_done = Clock::now();

        state.PauseTiming();
        const double bare_ms =
            std::chrono::duration<double, std::milli>(bare_done - bare_start).count();
        const double sync_ms =
            std::chrono::duration<double, std::milli>(sync_done - bare_done).count();
        state.counters["bare_ms"] = bare_ms;
        state.counters["sync_ms"] = sync_ms;
        state.counters["ratio"] = sync_ms / bare_ms;
        fmt::print("first sync of {} files of 1 KiB in {} folders: bare libcurl loop {:.1f} ms, "
                   "engine run {:.1f} ms, ratio {:.2f} (target <= 2)\n",
                   kFiles, bare_folders.size(), bare_ms, sync_ms, sync_ms / bare_ms);
        std::size_t on_disk = 0;
        for (auto it = fs::recursive_directory_iterator(drive); it != fs::end(it); ++it) {
            on_disk += it->is_regular_file() && it->file_size() == kFileSize ? 1 : 0;
        }
        vantel::sync::clear_immutable_flag(drive / "Contacts");
        fs::remove_all(base);
        if (!synced || bare_ok != kFiles || on_disk != static_cast<std::size_t>(kFiles)) {
            state.SkipWithError(fmt::format("files did not arrive: {} of {} ({})", on_disk, kFiles,
                                            synced ? "ok" : synced.error().to_string())
                                    .c_str());
            break;
        }
        state.ResumeTiming();
    }
}

BENCHMARK(BM_FirstSync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
