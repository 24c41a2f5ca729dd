// Push of 1,000 new 64 KiB files queued in 20 contact folders to the stand-in service: the time
// of one change-queue pass, against a bare libcurl loop that sends the same three requests per
// file (upload URL, storage PUT, confirm) in the same run. Prints the ratio (target: 1.5 or
// less) and fails when a file did not arrive.
//
// The same at a real service's round trip: the stand-in answers every request 20 ms after it
// arrived, and 500 new 64 KiB files are pushed, against a bare libcurl client that keeps 8 files
// in flight and sends the same three requests per file. Prints the ratio (target: 1.3 or less),
// the time of a bare client that sends one file at a time (timed on a sample and scaled), and the
// requests per file of both sides (they must match for a fair ratio).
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
#include "sync/push/change_queue_processor.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 50;
// 20 folders of 50 files give 1,000 files, the number each side sends in every round.
constexpr int kFiles = kFolders * kFilesPerFolder;
constexpr std::size_t kFileSize = 64 * 1024;

constexpr int kFilesPerFolderAtLatency = 25;
// 20 folders of 25 files give 500, half the loopback count, because every request now waits for
// the added latency.
constexpr int kFilesAtLatency = kFolders * kFilesPerFolderAtLatency;
constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr std::size_t kBareInFlight = 8;
// The one-at-a-time client is timed on this many files and scaled.
constexpr std::size_t kOneAtATimeSample = 50;

// Write callback of libcurl, which may call it several times for one reply, hence the append.
// Returning anything but the full byte count would make libcurl abort the transfer.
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
        // The append copies the string, so the temporary may go, and it returns the list's head,
        // which has to be stored back.
        api_headers_ = curl_slist_append(api_headers_, ("x-desktop-secret: " + secret).c_str());
        api_headers_ = curl_slist_append(api_headers_, ("Authorization: Bearer " + token).c_str());
        api_headers_ = curl_slist_append(api_headers_, "Content-Type: application/json");
        put_headers_ = curl_slist_append(put_headers_, "Content-Type: application/pdf");
        put_headers_ = curl_slist_append(put_headers_, "x-amz-server-side-encryption: aws:kms");
        // A header name with nothing after the colon tells libcurl to leave that header out. The
        // PUT then sends its body at once instead of first waiting for a 100 Continue answer.
        put_headers_ = curl_slist_append(put_headers_, "Expect:");
    }
    ~BareUploader() {
        // libcurl keeps only a pointer to a header list, so both lists have to live as long as
        // requests are sent with them.
        curl_slist_free_all(api_headers_);
        curl_slist_free_all(put_headers_);
        curl_easy_cleanup(curl_);
    }

    bool upload(const std::string& name, const std::string& contact, const std::string& bytes) {
        // Kept for the whole call: the confirm sends the same fields again, with the storage key
        // added.
        json body = {{"name", name},
                     {"mimeType", "application/pdf"},
                     {"size", bytes.size()},
                     {"contactId", contact}};
        const auto slot = post("/desktop/files/upload-url", body);
        // One test covers every way the first request can fail: a failed transfer gives an empty
        // object, unreadable JSON a discarded value, and an error reply has no data member.
        if (!slot.contains("data")) {
            return false;
        }
        // Clears the options of the POST, its API headers among them, but keeps the handle's open
        // connections, so the reuse of connections survives the reset.
        curl_easy_reset(curl_);
        std::string reply;
        const std::string url = slot["data"]["uploadUrl"];
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        // POSTFIELDS supplies the body and would make this a POST; the custom request name changes
        // only the method that is sent.
        curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, "PUT");
        // libcurl reads the body from the caller's string without copying it, so the string must
        // stay unchanged until the transfer ends. The explicit size below replaces the search for
        // a terminator.
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, bytes.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, put_headers_);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply);
        long status = 0;
        // An HTTP error answer still counts as a completed transfer for libcurl, so the status has
        // to be checked separately.
        if (curl_easy_perform(curl_) != CURLE_OK ||
            curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
            status != 200) {
            return false;
        }
        body["s3Key"] = slot["data"]["s3Key"];
        return post("/desktop/files/confirm-upload", body).contains("data");
    }

private:
    // Sends a JSON body and returns the parsed reply. The HTTP status is not looked at: callers
    // judge success by the presence of a data member, which the failure values returned here lack.
    json post(const std::string& path, const json& body) {
        // Needed first, because the handle still carries the options of the request before, such
        // as the PUT method and pointers to strings that no longer exist.
        curl_easy_reset(curl_);
        std::string reply;
        const std::string url = base_ + path;
        // A named string and not a temporary, since libcurl keeps only the pointer to the body
        // until the transfer has run.
        const std::string text = body.dump();
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, text.c_str());
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, api_headers_);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply);
        if (curl_easy_perform(curl_) != CURLE_OK) {
            return json::object();
        }
        // With the last argument false, invalid JSON gives a discarded value instead of an
        // exception.
        return json::parse(reply, nullptr, false);
    }

    std::string base_;
    CURL* curl_ = nullptr;
    curl_slist* api_headers_ = nullptr;
    curl_slist* put_headers_ = nullptr;
};

// The machine may be busy with other work: both sides run a few times, alternating, and the
// fastest run of each is compared.
constexpr int kRounds = 3;
// At 20 ms per request the round trips dominate and vary little; two runs are enough.
constexpr int kRoundsAtLatency = 2;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A stand-in with one contact per Drive folder, the store that knows those folders, and the
// context of a change-queue pass over base/Drive.
struct PushSetup {
    // Members are destroyed in reverse order: the context first, then the store and the API client
    // it was built from, the server last. Those objects are held by pointer, so returning the
    // setup by value leaves them at the same addresses.
    std::unique_ptr<vantel::standin::StandinServer> server;
    // Index i is the contact of the folder "Client i", with the number written in two digits. The
    // bare clients pick their contacts from the same list.
    std::vector<std::string> contacts;
    std::string token;
    fs::path drive;
    std::unique_ptr<vantel::services::ApiClient> api;
    std::shared_ptr<vantel::database::Database> db;
    std::unique_ptr<vantel::sync::PushContext> context;
};

// Builds everything a pass needs, in order: the server must be running before its base URL goes
// into the API client, and the store must be open before the folder rows are written. The first
// failure is returned as text, and the benchmark is then skipped.
std::expected<PushSetup, std::string> prepare_push(const fs::path& base) {
    // Clears what an earlier run may have left under the same process id, so that the store starts
    // empty.
    fs::remove_all(base);
    PushSetup setup;
    setup.drive = base / "Drive";
    fs::create_directories(setup.drive);
    vantel::standin::Options options;
    options.logged_body_limit = 256;
    setup.server = std::make_unique<vantel::standin::StandinServer>(options);
    auto& server = *setup.server;
    for (int i = 0; i < kFolders; ++i) {
        setup.contacts.push_back(server.add_person("Client", fmt::format("{:02}", i)));
    }
    if (!server.start()) {
        return std::unexpected("the stand-in did not start");
    }
    setup.token = server.issue_tokens(server.add_user("me@firm.test")).access_token;
    setup.api = std::make_unique<vantel::services::ApiClient>(
        vantel::platform::InstallationSettings{server.api_base_url(), server.desktop_secret()},
        std::make_shared<vantel::utils::MemorySecretBackend>());
    setup.api->set_access_token(setup.token);
    auto opened = vantel::database::open_database(base / "vantel.db");
    if (!opened) {
        return std::unexpected(opened.error().to_string());
    }
    setup.db = *opened;
    // Each Drive folder gets a directory on disk and a row that ties it to its contact. For i = 7
    // the row cat-7 holds the path "Contacts/Client 07", relative to the Drive folder, and the id
    // in contacts[7].
    for (int i = 0; i < kFolders; ++i) {
        const std::string rel = fmt::format("Contacts/Client {:02}", i);
        fs::create_directories(setup.drive / rel);
        vantel::database::SyncStateRecord row;
        row.id = fmt::format("cat-{}", i);
        row.type = "category";
        row.contact_id = setup.contacts[static_cast<std::size_t>(i)];
        row.name = fs::path(rel).filename().string();
        row.local_path = rel;
        (void)setup.db->upsert_sync_state(row);
    }
    const auto drive = setup.drive.string();
    // The lambda holds its own copy of the path, because it is called long after this function's
    // local variable is gone.
    setup.context = std::make_unique<vantel::sync::PushContext>(
        vantel::sync::PushContext{*setup.db, *setup.api, [drive] { return drive; }});
    return setup;
}

// Writes `per_folder` new files into each Drive folder and queues their uploads.
void queue_new_files(const PushSetup& setup, int round, int per_folder, const std::string& bytes) {
    for (int i = 0; i < kFolders; ++i) {
        for (int f = 0; f < per_folder; ++f) {
            // The round is part of the name, so files of a later round never overwrite earlier
            // ones: round 1 writes doc-1-0.pdf beside doc-0-0.pdf.
            const auto path = setup.drive / fmt::format("Contacts/Client {:02}", i) /
                              fmt::format("doc-{}-{}.pdf", round, f);
            // The stream is a temporary and closes at the end of this statement, so the file is
            // complete on disk before its path is queued.
            std::ofstream(path, std::ios::binary) << bytes;
            (void)setup.db->queue_local_change("upload", "file", std::nullopt, path.string(),
                                               std::nullopt);
        }
    }
}

// The single iteration holds all the rounds. The library's timer runs only while the two sides
// work, and covers both together; the separate clock readings are what tell them apart.
void BM_PushNewFiles(benchmark::State& state) {
    const fs::path base = fs::temp_directory_path() / fmt::format("vantel_push_{}", ::getpid());
    for (auto _ : state) {
        state.PauseTiming();
        auto setup = prepare_push(base);
        if (!setup) {
            state.SkipWithError(setup.error().c_str());
            break;
        }
        auto& server = *setup->server;
        const std::string bytes(kFileSize, 'v');
        BareUploader bare(server.api_base_url(), server.desktop_secret(), setup->token);
        double bare_ms = 0;
        double push_ms = 0;
        bool complete = true;
        // Every round adds new files to the same server and store. A round that falls short ends
        // the loop, since its times would not cover the full work.
        for (int round = 0; round < kRounds && complete; ++round) {
            queue_new_files(*setup, round, kFilesPerFolder, bytes);
            state.ResumeTiming();
            const auto bare_start = Clock::now();
            int bare_ok = 0;
            for (int i = 0; i < kFiles; ++i) {
                // The remainder spreads the files evenly: file 45 goes to contacts[5], and after
                // 1,000 files each contact has 50, the same as in the queued set.
                bare_ok +=
                    bare.upload(fmt::format("bare-{}-{}.pdf", round, i),
                                setup->contacts[static_cast<std::size_t>(i % kFolders)], bytes)
                        ? 1
                        : 0;
            }
            const auto bare_done = Clock::now();
            const auto pushed = vantel::sync::process_change_queue(*setup->context);
            const auto push_done = Clock::now();
            state.PauseTiming();
            const double bare_round = ms_between(bare_start, bare_done);
            const double push_round = ms_between(bare_done, push_done);
            // The first round sets the value outright; taking the minimum with the initial 0 would
            // leave it at 0 for good.
            bare_ms = round == 0 ? bare_round : std::min(bare_ms, bare_round);
            push_ms = round == 0 ? push_round : std::min(push_ms, push_round);
            // A pass that returned an error counts as 0 files pushed, so it fails the comparison
            // just as a partial pass does.
            complete =
                bare_ok == kFiles && pushed.value_or(0) == static_cast<std::uint32_t>(kFiles);
        }
        state.counters["bare_ms"] = bare_ms;
        state.counters["push_ms"] = push_ms;
        state.counters["ratio"] = push_ms / bare_ms;
        fmt::print("push of {} new 64 KiB files in {} folders (fastest of {} runs): bare libcurl "
                   "loop {:.1f} ms, change-queue pass {:.1f} ms, ratio {:.2f} (target <= 1.5)\n",
                   kFiles, kFolders, kRounds, bare_ms, push_ms, push_ms / bare_ms);
        // The server's own count is a second check beside the results the two clients report: 2
        // sides times 1,000 files times 3 rounds must give 6,000.
        const auto files = server.files().size();
        fs::remove_all(base);
        if (!complete || files != static_cast<std::size_t>(2 * kFiles * kRounds)) {
            state.SkipWithError("files were not uploaded");
            break;
        }
        // The library stops the timer itself when the loop ends, so the timer has to be running
        // again by then.
        state.ResumeTiming();
    }
}

void BM_PushNewFilesAtLatency(benchmark::State& state) {
    const fs::path base =
        fs::temp_directory_path() / fmt::format("vantel_push_latency_{}", ::getpid());
    for (auto _ : state) {
        state.PauseTiming();
        auto setup = prepare_push(base);
        if (!setup) {
            state.SkipWithError(setup.error().c_str());
            break;
        }
        auto& server = *setup->server;
        // Set only after the preparation, so that the delay applies to the measured requests and
        // does not slow the setup.
        server.set_latency(kLatency);
        const std::string bytes(kFileSize, 'v');
        curl_slist* api_headers = nullptr;
        // All elements of the braced list must have one type, which is why the plain literal is
        // wrapped in a std::string.
        for (const auto& header : {"x-desktop-secret: " + server.desktop_secret(),
                                   "Authorization: Bearer " + setup->token,
                                   std::string("Content-Type: application/json")}) {
            api_headers = curl_slist_append(api_headers, header.c_str());
        }
        curl_slist* put_headers = nullptr;
        for (const char* header : {"Content-Type: application/pdf",
                                   "x-amz-server-side-encryption: aws:kms", "Expect:"}) {
            put_headers = curl_slist_append(put_headers, header);
        }
        // One body per chain, kept between its steps because several chains are under way at once.
        // Sized for the full run; the one-at-a-time sample uses only the first 50.
        std::vector<json> bodies(kFilesAtLatency);
        // The chain captures this by reference, and each run sets it before starting, so no two
        // runs upload under the same names.
        std::string prefix;
        // A new file: its upload slot from the API, the bytes to storage, then the confirm.
        const vantel::benchmarks::BareChain upload = [&](std::size_t i, int step, long status,
                                                         const std::string& reply) {
            using vantel::benchmarks::BareStep;
            auto& body = bodies[i];
            // Both API requests of a chain go through here and send its body as it stands at that
            // moment: without the storage key at first, with it for the confirm.
            const auto api = [&](const char* path) {
                return BareStep::send(
                    {server.api_base_url() + path, "POST", body.dump(), api_headers});
            };
            if (step == 0) {
                // Assigning the whole object also drops the storage key that an earlier run left
                // in this slot.
                body = {{"name", fmt::format("{}-{}.pdf", prefix, i)},
                        {"mimeType", "application/pdf"},
                        {"size", bytes.size()},
                        {"contactId", setup->contacts[i % kFolders]}};
                return api("/desktop/files/upload-url");
            }
            // Checked for every answer, the one to the confirm included. A failed transfer arrives
            // as status 0 and so ends the chain here too.
            if (status != 200) {
                return BareStep::failed();
            }
            if (step == 1) {
                const auto slot = json::parse(reply, nullptr, false);
                if (!slot.contains("data")) {
                    return BareStep::failed();
                }
                body["s3Key"] = slot["data"]["s3Key"];
                // The request gets its own copy of the 64 KiB, which the runner's slot keeps until
                // the transfer is over. Making that copy is part of the bare client's time.
                return BareStep::send(
                    {slot["data"]["uploadUrl"].get<std::string>(), "PUT", bytes, put_headers});
            }
            if (step == 2) {
                return api("/desktop/files/confirm-upload");
            }
            // Reached at step 3, once the confirm was answered with 200: a complete chain has sent
            // exactly three requests.
            return BareStep::done();
        };

        double bare_ms = 0;
        double one_at_a_time_ms = 0;
        double push_ms = 0;
        // Unlike the times, which keep the fastest round, the request counts and peaks hold the
        // values of the last round that ran.
        double bare_requests = 0;
        double push_requests = 0;
        std::size_t bare_peak = 0;
        std::size_t push_peak = 0;
        bool complete = true;
        for (int round = 0; round < kRoundsAtLatency && complete; ++round) {
            queue_new_files(*setup, round, kFilesPerFolderAtLatency, bytes);
            state.ResumeTiming();
            // The log and the peak are cleared just before each measured side, so that each figure
            // covers that side alone.
            server.clear_requests();
            server.reset_peak_requests_in_flight();
            const auto bare_start = Clock::now();
            prefix = fmt::format("bare-{}", round);
            const auto bare_ok =
                vantel::benchmarks::run_bare_chains(kFilesAtLatency, kBareInFlight, upload);
            const auto bare_done = Clock::now();
            // Read before the one-at-a-time run adds its own requests. 500 complete chains make
            // 1,500 requests, which gives 3.00 per file.
            bare_requests = static_cast<double>(server.requests().size()) / kFilesAtLatency;
            bare_peak = server.peak_requests_in_flight();
            prefix = fmt::format("one-at-a-time-{}", round);
            // Three requests of 20 ms each for 50 files take at least 3 seconds; all 500 files
            // would take at least 30.
            const auto one_ok = vantel::benchmarks::run_bare_chains(kOneAtATimeSample, 1, upload);
            const auto one_done = Clock::now();
            server.clear_requests();
            server.reset_peak_requests_in_flight();
            // A fresh reading instead of one_done, so that clearing the log is not charged to the
            // pass.
            const auto push_start = Clock::now();
            const auto pushed = vantel::sync::process_change_queue(*setup->context);
            const auto push_done = Clock::now();
            state.PauseTiming();
            push_requests = static_cast<double>(server.requests().size()) / kFilesAtLatency;
            push_peak = server.peak_requests_in_flight();
            const double bare_round = ms_between(bare_start, bare_done);
            // Scales the sample up to the full set: 3,200 ms for 50 files becomes 3,200 * 500 / 50
            // = 32,000 ms.
            const double one_round = ms_between(bare_done, one_done) * kFilesAtLatency /
                                     static_cast<double>(kOneAtATimeSample);
            const double push_round = ms_between(push_start, push_done);
            bare_ms = round == 0 ? bare_round : std::min(bare_ms, bare_round);
            one_at_a_time_ms = round == 0 ? one_round : std::min(one_at_a_time_ms, one_round);
            push_ms = round == 0 ? push_round : std::min(push_ms, push_round);
            // All three runs have to finish every file. A failed sample matters as well, because
            // its time would be scaled up from too little work.
            complete = bare_ok == kFilesAtLatency && one_ok == kOneAtATimeSample &&
                       pushed.value_or(0) == static_cast<std::uint32_t>(kFilesAtLatency);
        }
        // Freed only after the last round, since every request of the chains carries just a
        // pointer to these lists.
        curl_slist_free_all(api_headers);
        curl_slist_free_all(put_headers);
        state.counters["bare_ms"] = bare_ms;
        state.counters["one_at_a_time_ms"] = one_at_a_time_ms;
        state.counters["push_ms"] = push_ms;
        state.counters["ratio"] = push_ms / bare_ms;
        fmt::print("push of {} new 64 KiB files in {} folders at {} ms per request (fastest of {} "
                   "runs): bare libcurl client with {} in flight {:.1f} ms, one at a time {:.1f} "
                   "ms (timed on {} files, scaled), change-queue pass {:.1f} ms, ratio {:.2f} "
                   "(target <= 1.3); requests per file: bare {:.2f}, pass {:.2f}; most requests in "
                   "flight: bare {}, pass {}\n",
                   kFilesAtLatency, kFolders, kLatency.count(), kRoundsAtLatency, kBareInFlight,
                   bare_ms, one_at_a_time_ms, kOneAtATimeSample, push_ms, push_ms / bare_ms,
                   bare_requests, push_requests, bare_peak, push_peak);
        const auto files = server.files().size();
        fs::remove_all(base);
        // Each round adds 500 files from the bare client, 500 from the pass and 50 from the
        // sample, so two rounds must leave 2 * (2 * 500 + 50) = 2,100 files.
        const auto expected =
            static_cast<std::size_t>(kRoundsAtLatency * (2 * kFilesAtLatency + kOneAtATimeSample));
        if (!complete || files != expected) {
            state.SkipWithError("files were not uploaded");
            break;
        }
        state.ResumeTiming();
    }
}

// Wall-clock time is reported because much of the work is waiting for replies, which the thread's
// CPU time would not show. One iteration is enough, as the rounds inside already repeat the
// measurement.
BENCHMARK(BM_PushNewFiles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PushNewFilesAtLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
