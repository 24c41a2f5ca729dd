// A first build of the Drive folder from a snapshot of 10,000 files in 1,000 folders under 50
// contacts, into an empty Drive folder and an empty store, against a bare loop that creates the
// same directories and as many empty files (no rows) in the same run. Prints both times and the
// ratio (target: 2 or less) and fails when the build reports errors or misses rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "database/connection.hpp"
#include "services/api_records.hpp"
#include "sync/drive/folder_structure.hpp"
#include "sync/remote/build_from_snapshot.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kContacts = 50;
constexpr int kFoldersPerContact = 20; // 10 top folders, each with one subfolder
constexpr int kFilesPerFolder = 10;

vantel::services::ChangesResponse make_snapshot() {
    vantel::services::ChangesResponse snapshot;
    snapshot.contacts.emplace();
    for (int c = 0; c < kContacts; ++c) {
        const std::string contact = fmt::format("contact-{}", c);
        snapshot.contacts->push_back({contact, "Client", fmt::format("{:02}", c), {}, {}});
        for (int f = 0; f < kFoldersPerContact; ++f) {
            vantel::services::RemoteFolder folder;
            folder.id = fmt::format("folder-{}-{}", c, f);
            folder.name = fmt::format("Folder {}", f);
            if (f % 2 == 1) {
                folder.parent_id = fmt::format("folder-{}-{}", c, f - 1);
            }
            folder.account = "acc";
            folder.contact = contact;
            folder.updated_at = "2026-01-01T00:00:00.000Z";
            for (int n = 0; n < kFilesPerFolder; ++n) {
                vantel::services::RemoteFile file;
                file.id = fmt::format("file-{}-{}-{}", c, f, n);
                file.name = fmt::format("document {}.pdf", n);
                file.folder_id = folder.id;
                file.account = "acc";
                file.contact = contact;
                file.size = 1000;
                file.updated_at = "2026-01-01T00:00:00.000Z";
                snapshot.files.push_back(std::move(file));
            }
            snapshot.folders.push_back(std::move(folder));
        }
    }
    return snapshot;
}

// The same tree with empty files and nothing else.
void bare_tree(const fs::path& drive) {
    fs::create_directories(drive / "Contacts");
    for (int c = 0; c < kContacts; ++c) {
        const fs::path client = drive / "Contacts" / fmt::format("Client {:02}", c);
        for (int f = 0; f < kFoldersPerContact; f += 2) {
            const fs::path top = client / fmt::format("Folder {}", f);
            for (const auto& dir : {top, top / fmt::format("Folder {}", f + 1)}) {
                fs::create_directories(dir);
                for (int n = 0; n < kFilesPerFolder; ++n) {
                    std::ofstream(dir / fmt::format("document {}.pdf", n));
                }
            }
        }
    }
}

// One round: the bare tree, then the build into an empty Drive folder and store. Empty when the
// build reported errors or missed rows.
struct Round {
    double bare_ms = 0;
    double build_ms = 0;
};
std::optional<Round> run_round(const fs::path& base,
                               const vantel::services::ChangesResponse& snapshot,
                               std::string& error) {
    fs::remove_all(base);
    const auto bare_start = Clock::now();
    bare_tree(base / "Bare");
    const auto bare_done = Clock::now();

    auto opened = vantel::database::open_database(base / "vantel.db");
    if (!opened) {
        error = opened.error().to_string();
        return std::nullopt;
    }
    vantel::sync::SelfWriteRegistry registry;
    const vantel::sync::FolderStructure ctx{base / "Drive", *opened, &registry};
    const auto build_start = Clock::now();
    const auto outcome = vantel::sync::build_from_snapshot(ctx, snapshot);
    const auto build_done = Clock::now();

    const auto files = (*opened)->list_file_states();
    vantel::sync::clear_immutable_flag(base / "Drive/Contacts");
    fs::remove_all(base);
    if (!outcome.errors.empty() || !files || files->size() != snapshot.files.size()) {
        error = "the build reported errors or missed rows";
        return std::nullopt;
    }
    return Round{std::chrono::duration<double, std::milli>(bare_done - bare_start).count(),
                 std::chrono::duration<double, std::milli>(build_done - build_start).count()};
}

// Both sides create thousands of files and folders, whose cost moves with what else the disk is
// doing: the fastest of a few alternating rounds of each is compared.
constexpr int kRounds = 3;

void BM_SnapshotBuild(benchmark::State& state) {
    const fs::path base =
        fs::temp_directory_path() / fmt::format("vantel_snapshot_bench_{}", ::getpid());
    const auto snapshot = make_snapshot();
    for (auto _ : state) {
        double bare_ms = std::numeric_limits<double>::max();
        double build_ms = std::numeric_limits<double>::max();
        std::string error;
        for (int round = 0; round < kRounds; ++round) {
            const auto measured = run_round(base, snapshot, error);
            if (!measured) {
                break;
            }
            bare_ms = std::min(bare_ms, measured->bare_ms);
            build_ms = std::min(build_ms, measured->build_ms);
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.counters["bare_ms"] = bare_ms;
        state.counters["build_ms"] = build_ms;
        state.counters["ratio"] = build_ms / bare_ms;
        fmt::print("snapshot build: {} files in {} folders (fastest of {} rounds), bare loop "
                   "{:.1f} ms, build_from_snapshot {:.1f} ms, ratio {:.2f} (target <= 2)\n",
                   snapshot.files.size(), snapshot.folders.size(), kRounds, bare_ms, build_ms,
                   build_ms / bare_ms);
    }
}

BENCHMARK(BM_SnapshotBuild)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
