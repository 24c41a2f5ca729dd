// Batch upsert of sync state rows through the store, against a plain loop of the same INSERT on
// a raw sqlite3 prepared statement inside one transaction. Both write the same 100,000 rows into
// a store with the same schema and indexes; the ratio of the best times is printed at the end.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "database/connection.hpp"

namespace {

using vantel::database::SyncStateRecord;
namespace fs = std::filesystem;

// Sets both the number of rows built by records() and the item count behind the reported rows per
// second, so the two stay in step.
constexpr int kRows = 100'000;
// With one iteration, the best time of a benchmark is simply that run; the minimum kept below
// starts to matter when this is raised.
constexpr int kIterations = 1;

// Each benchmark stores its fastest time here as it ends, and main reads both afterwards. Zero
// means no time was stored, for instance because a command-line filter left that benchmark out.
struct BestTimes {
    double store_ms = 0;
    double raw_ms = 0;
} best;

// Built on the first call and kept for the process, so both benchmarks bind identical rows. Each
// calls it before its timed loop, which keeps the building out of the figures.
const std::vector<SyncStateRecord>& records() {
    static const std::vector<SyncStateRecord> rows = [] {
        std::vector<SyncStateRecord> out;
        out.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            SyncStateRecord r;
            r.id = "file-" + std::to_string(i);
            r.type = "file";
            r.account_id = "account-1";
            // Contact and folder numbers wrap at different lengths, so many rows share each value:
            // row 2500 gets contact-0 and folder-500. Fields not set here keep the record's
            // defaults.
            r.contact_id = "contact-" + std::to_string(i % 500);
            r.parent_id = "folder-" + std::to_string(i % 2000);
            r.name = "Document " + std::to_string(i) + ".pdf";
            r.local_path = "Contacts/Contact " + std::to_string(i % 500) + "/" + r.name;
            r.remote_updated_at = "2026-12-16T08:09:45.771Z";
            r.size = 1024 + i;
            r.mime_type = "application/pdf";
            r.visibility = i % 2 ? "internal" : "client_visible";
            r.is_downloaded = i % 3 == 0;
            r.sync_status = "synced";
            r.last_synced_at = "2026-12-16T08:10:00.000Z";
            out.push_back(std::move(r));
        }
        return out;
    }();
    return rows;
}

// A database in a directory of its own, opened on construction and deleted on destruction. Each
// benchmark makes one, so neither sees the other's rows.
class TempStore {
public:
    TempStore() {
        std::random_device rd;
        // Memory-backed when available, so that disk noise of a shared machine stays out of the
        // comparison; both sides use the same kind of file.
        const fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir_ = base / ("vantel-db-bench-" + std::to_string(rd()));
        fs::create_directories(dir_);
        auto db = vantel::database::open_database(path());
        // A constructor has no return value to report with, and without a store there is nothing
        // to measure, so the process ends here.
        if (!db) {
            std::fprintf(stderr, "open failed: %s\n", db.error().to_string().c_str());
            std::abort();
        }
        db_ = *db;
    }
    ~TempStore() {
        // Lets go of the database before its files are removed. The error_code form of remove_all
        // reports a failed removal without throwing, since an exception leaving a destructor would
        // end the process.
        db_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    [[nodiscard]] fs::path path() const { return dir_ / "vantel.db"; }
    // Handed out by reference so that a caller can reset the store's own pointer, as the raw
    // benchmark does.
    std::shared_ptr<vantel::database::Database>& db() { return db_; }

private:
    fs::path dir_;
    std::shared_ptr<vantel::database::Database> db_;
};

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

void BM_UpsertSyncStatesBatch(benchmark::State& state) {
    const auto& rows = records();
    TempStore store;
    double min_ms = 1e300;
    for (auto _ : state) {
        // Emptying the table is not timed, and it makes every row a fresh insert; rows left from
        // an earlier iteration would turn the upserts into updates.
        state.PauseTiming();
        (void)store.db()->with_connection(
            [](vantel::database::Connection& c) { return c.execute("DELETE FROM sync_state"); });
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto done = store.db()->upsert_sync_states_batch(rows);
        min_ms = std::min(min_ms, elapsed_ms(start));
        if (!done) {
            state.SkipWithError(done.error().to_string().c_str());
            return;
        }
    }
    best.store_ms = min_ms;
    state.SetItemsProcessed(state.iterations() * kRows);
}

void bind_text(sqlite3_stmt* stmt, int index, const std::string& text) {
    // The length is passed, so no terminator is needed, and SQLITE_TRANSIENT makes SQLite copy the
    // text during the call.
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void bind_text(sqlite3_stmt* stmt, int index, const std::optional<std::string>& text) {
    // An absent value becomes NULL, which differs from an empty string. The inner call passes a
    // plain string and so picks the overload above.
    if (text) {
        bind_text(stmt, index, *text);
    } else {
        sqlite3_bind_null(stmt, index);
    }
}

void BM_RawSqliteLoop(benchmark::State& state) {
    const auto& rows = records();
    TempStore store;
    const auto path = store.path();
    store.db().reset(); // the schema stays; the raw connection takes over the file
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    const std::string sql(vantel::database::kUpsertSyncStateSql);
    // The length of -1 makes SQLite read up to the terminator, which the std::string copy
    // provides.
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    double min_ms = 1e300;
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM sync_state", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (const auto& r : rows) {
            // A stepped statement must be reset before it can be bound again. Resetting keeps the
            // old bindings, so every parameter is bound for each row, absent values included.
            sqlite3_reset(stmt);
            bind_text(stmt, 1, r.id);
            bind_text(stmt, 2, r.type);
            bind_text(stmt, 3, r.account_id);
            bind_text(stmt, 4, r.contact_id);
            bind_text(stmt, 5, r.company_id);
            bind_text(stmt, 6, r.parent_id);
            bind_text(stmt, 7, r.name);
            bind_text(stmt, 8, r.local_path);
            bind_text(stmt, 9, r.remote_updated_at);
            bind_text(stmt, 10, r.local_updated_at);
            if (r.size) {
                sqlite3_bind_int64(stmt, 11, *r.size);
            } else {
                sqlite3_bind_null(stmt, 11);
            }
            bind_text(stmt, 12, r.mime_type);
            bind_text(stmt, 13, r.visibility);
            sqlite3_bind_int64(stmt, 14, r.is_downloaded ? 1 : 0);
            bind_text(stmt, 15, r.sync_status);
            bind_text(stmt, 16, r.last_synced_at);
            bind_text(stmt, 17, r.metadata_json);
            // An INSERT returns no rows, so SQLITE_DONE is its only success. The break leaves just
            // the row loop, and the COMMIT below still closes the transaction.
            if (sqlite3_step(stmt) != SQLITE_DONE) {
                state.SkipWithError(sqlite3_errmsg(db));
                break;
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        min_ms = std::min(min_ms, elapsed_ms(start));
    }
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    best.raw_ms = min_ms;
    state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_UpsertSyncStatesBatch)->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSqliteLoop)->Iterations(kIterations)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio needs both times. For example, 300 ms for the store and 200 ms for the raw loop
    // print 1.50; the exit code does not depend on it.
    if (best.store_ms > 0 && best.raw_ms > 0) {
        std::printf("upsert_sync_states_batch (%d rows): %.1f ms\n", kRows, best.store_ms);
        std::printf("raw sqlite3 prepared-statement loop (%d rows): %.1f ms\n", kRows, best.raw_ms);
        std::printf("ratio store/raw: %.2f (target <= 1.5)\n", best.store_ms / best.raw_ms);
    }
    return 0;
}
