/*
 * Turns each SQLite call into a DbResult, so that callers get a value or a DbError rather than a
 * return code. Connection prepares SQL into a Statement, which the caller binds, steps and reads
 * through typed column getters. Failures reported by the engine pass through connection_error,
 * which must run before another call on the same handle replaces the recorded error. Transaction
 * control runs as cached statements and relies on the engine's autocommit flag, together with
 * reading_, to know what is open.
 */
#include "database/sqlite.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <limits>

namespace vantel::database {

namespace {

const char* storage_class_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_TEXT:
        return "Text";
    case SQLITE_BLOB:
        return "Blob";
    default:
        return "Null";
    }
}

// A full disk reaches SQLite in several forms: SQLITE_FULL from a short write, or an I/O error
// (growing the write-ahead log's shared memory, a journal truncate or sync) whose system error
// is ENOSPC. Both are reported as the full disk they are, not as a broken file.
constexpr const char* kDiskFull = "disk is full";

// Prefers the error recorded on the handle, whose message is more specific, and falls back to the
// bare code when the handle is null or records no error.
DbError connection_error(sqlite3* db, int rc) {
    if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
        const int code = sqlite3_extended_errcode(db);
        // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778
        // & 0xff gives 10, SQLITE_IOERR. Comparing the whole value would miss such variants.
        if ((code & 0xff) == SQLITE_FULL ||
            ((code & 0xff) == SQLITE_IOERR && sqlite3_system_errno(db) == ENOSPC)) {
            return DbError::sqlite(kDiskFull, code);
        }
        return DbError::sqlite(sqlite3_errmsg(db), code);
    }
    if ((rc & 0xff) == SQLITE_FULL) {
        return DbError::sqlite(kDiskFull, rc);
    }
    return DbError::sqlite(sqlite3_errstr(rc), rc);
}

} // namespace

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without the self-assignment test, the finalize would destroy the very statement that is
    // about to be kept.
    if (this != &other) {
        sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = other.db_;
    }
    return *this;
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

DbError Statement::error_from(int rc) const {
    return connection_error(db_, rc);
}

// Must be called while the row is current, because the actual storage class is read from the
// column again for the message.
DbError Statement::type_error(int column, const char* expected) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return DbError::sqlite(fmt::format(
        "Invalid column type {} at index: {}, name: {} (expected {})",
        storage_class_name(column_type(column)), column, name != nullptr ? name : "?", expected));
}

DbResult<void> Statement::bind_null(int index) {
    if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) {
        return std::unexpected(error_from(rc));
    }
    return {};
}

DbResult<void> Statement::bind_int64(int index, std::int64_t value) {
    if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) {
        return std::unexpected(error_from(rc));
    }
    return {};
}

DbResult<void> Statement::bind_double(int index, double value) {
    if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) {
        return std::unexpected(error_from(rc));
    }
    return {};
}

DbResult<void> Statement::bind_text(int index, std::string_view value) {
    int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    if (rc != SQLITE_OK) {
        return std::unexpected(error_from(rc));
    }
    return {};
}

DbResult<void> Statement::bind_blob(int index, std::span<const std::byte> value) {
    int rc = sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) {
        return std::unexpected(error_from(rc));
    }
    return {};
}

DbResult<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // The error is taken before the reset, since later calls on the handle may change what it
    // records. The reset ends the failed execution, so the statement can be run again.
    auto error = error_from(rc);
    sqlite3_reset(stmt_);
    return std::unexpected(std::move(error));
}

DbResult<void> Statement::run() {
    auto stepped = step();
    // Resets on every outcome: a cached statement left on a row would keep its read open. Bindings
    // stay in place.
    sqlite3_reset(stmt_);
    if (!stepped) {
        return std::unexpected(stepped.error());
    }
    if (*stepped) {
        return std::unexpected(
            DbError::sqlite("Execute returned results - did you mean to call query?"));
    }
    return {};
}

// sqlite3_reset alone keeps the bound values, so they are cleared separately; otherwise a reused
// statement could run with parameters from its previous use.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::parameter_count() const {
    return sqlite3_bind_parameter_count(stmt_);
}

int Statement::column_count() const {
    return sqlite3_column_count(stmt_);
}

int Statement::column_type(int column) const {
    return sqlite3_column_type(stmt_, column);
}

DbResult<std::string> Statement::text(int column) const {
    if (column < 0 || column >= column_count()) {
        return std::unexpected(DbError::sqlite(fmt::format("Invalid column index: {}", column)));
    }
    // The class is checked before the value is fetched because sqlite3_column_text converts
    // numbers to text, which would hide a mismatch.
    if (column_type(column) != SQLITE_TEXT) {
        return std::unexpected(type_error(column, "Text"));
    }
    // The text is fetched before its byte count, so that the count describes the UTF-8 form.
    // Building the string from that count keeps embedded zero bytes.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return std::string(data != nullptr ? data : "", static_cast<std::size_t>(size));
}

DbResult<std::optional<std::string>> Statement::optional_text(int column) const {
    // A bad index skips this branch and reaches text(), which reports it as an error instead of as
    // NULL.
    if (column >= 0 && column < column_count() && column_type(column) == SQLITE_NULL) {
        return std::optional<std::string>{};
    }
    auto value = text(column);
    if (!value) {
        return std::unexpected(value.error());
    }
    return std::optional<std::string>(std::move(*value));
}

DbResult<std::int64_t> Statement::int64(int column) const {
    if (column < 0 || column >= column_count()) {
        return std::unexpected(DbError::sqlite(fmt::format("Invalid column index: {}", column)));
    }
    // A real such as 3.0 is refused here, where sqlite3_column_int64 would convert it.
    if (column_type(column) != SQLITE_INTEGER) {
        return std::unexpected(type_error(column, "Integer"));
    }
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

DbResult<std::optional<std::int64_t>> Statement::optional_int64(int column) const {
    if (column >= 0 && column < column_count() && column_type(column) == SQLITE_NULL) {
        return std::optional<std::int64_t>{};
    }
    auto value = int64(column);
    if (!value) {
        return std::unexpected(value.error());
    }
    return std::optional<std::int64_t>(*value);
}

DbResult<std::int32_t> Statement::int32(int column) const {
    auto value = int64(column);
    if (!value) {
        return std::unexpected(value.error());
    }
    // The range is tested in 64 bits before narrowing: 2147483647 passes, while 2147483648 is an
    // error rather than wrapping to a negative number.
    if (*value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(
            DbError::sqlite(fmt::format("Integer {} out of range at index {}", *value, column)));
    }
    return static_cast<std::int32_t>(*value);
}

// ---- Connection ----

DbResult<Connection> Connection::open(const std::string& path) {
    sqlite3* db = nullptr;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // error is therefore built first. Closing a null handle does nothing.
    if (rc != SQLITE_OK) {
        auto error = connection_error(db, rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

DbResult<void> Connection::set_busy_timeout(int milliseconds) {
    if (int rc = sqlite3_busy_timeout(raw(), milliseconds); rc != SQLITE_OK) {
        return std::unexpected(connection_error(raw(), rc));
    }
    return {};
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(raw(), sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) {
        return std::unexpected(connection_error(raw(), rc));
    }
    // Blank or comment-only SQL prepares successfully but yields no statement.
    if (stmt == nullptr) {
        return std::unexpected(DbError::sqlite("Statement is empty"));
    }
    // Takes ownership before the tail is checked, so the refusal below also finalises the
    // statement. "BEGIN; " passes, while "BEGIN; COMMIT" stops at the "C"; a trailing comment is
    // refused as well.
    Statement statement(stmt, raw());
    // Only one statement per call: trailing text other than blanks and ";" is refused.
    for (const char* p = tail; p != nullptr && p < sql.data() + sql.size(); ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != ';') {
            return std::unexpected(DbError::sqlite("Multiple statements provided"));
        }
    }
    return statement;
}

DbResult<Statement*> Connection::prepare_cached(std::string_view sql) {
    if (auto it = cache_.find(sql); it != cache_.end()) {
        return it->second.get();
    }
    auto stmt = prepare(sql);
    if (!stmt) {
        return std::unexpected(stmt.error());
    }
    // Held through unique_ptr so that the Statement keeps its address when the map rehashes. SQL
    // that fails to prepare is not cached.
    auto it = cache_.emplace(std::string(sql), std::make_unique<Statement>(std::move(*stmt))).first;
    return it->second.get();
}

DbResult<void> Connection::run_cached(std::string_view sql) {
    auto stmt = prepare_cached(sql);
    if (!stmt) {
        return std::unexpected(stmt.error());
    }
    return (*stmt)->run();
}

DbResult<void> Connection::begin() {
    if (auto ended = end_read(); !ended) {
        return ended;
    }
    return run_cached("BEGIN");
}

DbResult<void> Connection::begin_read() {
    if (sqlite3_get_autocommit(raw()) == 0) {
        return {}; // inside a transaction already (this read's or another)
    }
    if (auto begun = run_cached("BEGIN"); !begun) {
        return begun;
    }
    // Set only when this call issued the BEGIN, so end_read cannot commit a transaction opened by
    // begin().
    reading_ = true;
    return {};
}

DbResult<void> Connection::end_read() {
    // The exchange clears the flag even when nothing is committed, so a flag left set after a
    // rollback is dropped at the next end_read or begin.
    if (!std::exchange(reading_, false) || sqlite3_get_autocommit(raw()) != 0) {
        return {};
    }
    if (auto committed = run_cached("COMMIT"); !committed) {
        // A failed COMMIT can leave the transaction open; rolling back returns the connection to
        // autocommit.
        rollback();
        return committed;
    }
    return {};
}

bool Connection::writing() const {
    // With no schema named, SQLite reports the highest state among all attached databases.
    return sqlite3_txn_state(db_.get(), nullptr) == SQLITE_TXN_WRITE;
}

DbResult<void> Connection::execute(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) {
        return std::unexpected(stmt.error());
    }
    // Unbound parameters would silently run as NULL, so SQL containing them is refused.
    if (stmt->parameter_count() != 0) {
        return std::unexpected(DbError::sqlite(
            fmt::format("Wrong number of parameters passed to query. Got 0, needed {}",
                        stmt->parameter_count())));
    }
    return stmt->run();
}

void Connection::rollback() {
    // Some errors make SQLite roll back by itself, and a ROLLBACK with no open transaction would
    // fail.
    if (sqlite3_get_autocommit(raw()) == 0) {
        (void)execute("ROLLBACK");
    }
}

// Counts the rows of the latest INSERT, UPDATE or DELETE on this connection, so read it before
// running another one.
std::int64_t Connection::changes() const {
    return sqlite3_changes64(db_.get());
}

// Gives 0 until a first successful insert on this connection; an insert that adds no row leaves
// the earlier value.
std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(db_.get());
}

} // namespace vantel::database
