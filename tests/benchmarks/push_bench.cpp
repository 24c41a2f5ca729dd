// Push of 1,000 new 64 KiB files queued in 20 contact folders to the stand-in service: the time
// of one change-queue pass, against a bare libcurl loop that sends the same three requests per
// file (upload URL, storage PUT, confirm) in the same run. Prints the ratio (target: 1.5 or
// less) and fails when a file did not arrive.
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
#include "sync/change_queue_processor.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 50;
constexpr int kFiles = kFolders * kFilesPerFolder;
constexpr std::size_t kFileSize = 64 * 1024;

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The three requests of one new file with one reused handle; false when one fails.
class BareUploader {
public:
    BareUploader(std::string base, const std::string& secret, const std::string& token)
        : base_(std::move(base)) {
        curl_ = curl_easy_init();
        api_headers_ = curl_slist_append(api_headers_, ("x-desktop-secret: " + secret).c_str());
        api_headers_ = curl_slist_append(api_headers_, ("Authorization: Bearer " + token).c_str());
        api_headers_ = curl_slist_append(api_headers_, "Content-Type: application/json");
        put_headers_ = curl_slist_append(put_headers_, "Content-Type: application/pdf");
        put_headers_ = curl_slist_append(put_headers_, "x-amz-server-side-encryption: aws:kms");
        put_headers_ = curl_slist_append(put_headers_, "Expect:");
    }
    ~BareUploader() {
        curl_slist_free_all(api_headers_);
        curl_slist_free_all(put_headers_);
        curl_easy_cleanup(curl_);
    }

    bool upload(const std::string& name, const std::string& contact, const std::string& bytes) {
        json body = {{"name", name},
                     {"mimeType", "application/pdf"},
                     {"size", bytes.size()},
                     {"contactId", contact}};
        const auto slot = post("/desktop/files/upload-url", body);
        if (!slot.contains("data")) {
            return false;
        }
        curl_easy_reset(curl_);
        std::string reply;
        const std::string url = slot["data"]["uploadUrl"];
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, bytes.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, put_headers_);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply);
        long status = 0;
        if (curl_easy_perform(curl_) != CURLE_OK ||
            curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
            status != 200) {
            return false;
        }
        body["s3Key"] = slot["data"]["s3Key"];
        return post("/desktop/files/confirm-upload", body).contains("data");
    }

private:
    json post(const std::string& path, const json& body) {
        curl_easy_reset(curl_);
        std::string reply;
        const std::string url = base_ + path;
        const std::string text = body.dump();
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, text.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, api_headers_);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply);
        if (curl_easy_perform(curl_) != CURLE_OK) {
            return json::object();
        }
        return json::parse(reply, nullptr, false);
    }

    std::string base_;
    CURL* curl_ = nullptr;
    curl_slist* api_headers_ = nullptr;
    curl_slist* put_headers_ = nullptr;
};

// The machine may be busy with other work: both sides run three times, alternating, and the
// fastest run of each is compared.
constexpr int kRounds = 3;

void BM_PushNewFiles(benchmark::State& state) {
    const fs::path base = fs::temp_directory_path() / fmt::format("vantel_push_{}", ::getpid());
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(base);
        const fs::path drive = base / "Drive";
        fs::create_directories(drive);
        vantel::standin::Options options;
        options.logged_body_limit = 256;
        vantel::standin::StandinServer server(options);
        std::vector<std::string> contacts;
        for (int i = 0; i < kFolders; ++i) {
            contacts.push_back(server.add_person("Client", fmt::format("{:02}", i)));
        }
        if (!server.start()) {
            state.SkipWithError("the stand-in did not start");
            break;
        }
        const auto token = server.issue_tokens(server.add_user("me@firm.test")).access_token;
        vantel::services::ApiClient api(
            vantel::platform::InstallationSettings{server.api_base_url(), server.desktop_secret()},
            std::make_shared<vantel::utils::MemorySecretBackend>());
        api.set_access_token(token);
        auto opened = vantel::database::open_database(base / "vantel.db");
        if (!opened) {
            state.SkipWithError(opened.error().to_string().c_str());
            break;
        }
        auto db = *opened;
        const std::string bytes(kFileSize, 'v');
        for (int i = 0; i < kFolders; ++i) {
            const std::string rel = fmt::format("Contacts/Client {:02}", i);
            fs::create_directories(drive / rel);
            vantel::database::SyncStateRecord row;
            row.id = fmt::format("cat-{}", i);
            row.type = "category";
            row.contact_id = contacts[static_cast<std::size_t>(i)];
            row.name = fs::path(rel).filename().string();
            row.local_path = rel;
            (void)db->upsert_sync_state(row);
        }
        BareUploader bare(server.api_base_url(), server.desktop_secret(), token);
        const vantel::sync::PushContext context{*db, api, [&] { return drive.string(); }};
        double bare_ms = 0;
        double push_ms = 0;
        bool complete = true;
        for (int round = 0; round < kRounds && complete; ++round) {
            for (int i = 0; i < kFolders; ++i) {
                for (int f = 0; f < kFilesPerFolder; ++f) {
                    const auto path = drive / fmt::format("Contacts/Client {:02}", i) /
                                      fmt::format("doc-{}-{}.pdf", round, f);
                    std::ofstream(path, std::ios::binary) << bytes;
                    (void)db->queue_local_change("upload", "file", std::nullopt, path.string(),
                                                 std::nullopt);
                }
            }
            state.ResumeTiming();
            const auto bare_start = Clock::now();
            int bare_ok = 0;
            for (int i = 0; i < kFiles; ++i) {
                bare_ok += bare.upload(fmt::format("bare-{}-{}.pdf", round, i),
                                       contacts[static_cast<std::size_t>(i % kFolders)], bytes)
                               ? 1
                               : 0;
            }
            const auto bare_done = Clock::now();
            const auto pushed = vantel::sync::process_change_queue(context);
            const auto push_done = Clock::now();
            state.PauseTiming();
            const double bare_round =
                std::chrono::duration<double, std::milli>(bare_done - bare_start).count();
            const double push_round =
                std::chrono::duration<double, std::milli>(push_done - bare_done).count();
            bare_ms = round == 0 ? bare_round : std::min(bare_ms, bare_round);
            push_ms = round == 0 ? push_round : std::min(push_ms, push_round);
            complete =
                bare_ok == kFiles && pushed.value_or(0) == static_cast<std::uint32_t>(kFiles);
        }
        state.counters["bare_ms"] = bare_ms;
        state.counters["push_ms"] = push_ms;
        state.counters["ratio"] = push_ms / bare_ms;
        fmt::print("push of {} new 64 KiB files in {} folders (fastest of {} runs): bare libcurl "
                   "loop {:.1f} ms, change-queue pass {:.1f} ms, ratio {:.2f} (target <= 1.5)\n",
                   kFiles, kFolders, kRounds, bare_ms, push_ms, push_ms / bare_ms);
        const auto files = server.files().size();
        fs::remove_all(base);
        if (!complete || files != static_cast<std::size_t>(2 * kFiles * kRounds)) {
            state.SkipWithError("files were not uploaded");
            break;
        }
        state.ResumeTiming();
    }
}

BENCHMARK(BM_PushNewFiles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
