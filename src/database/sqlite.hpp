#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "database/db_error.hpp"
#include "utils/string_hash.hpp"

// A thin RAII layer over the SQLite C API: one connection, its prepared statements, typed
// binding of numbered parameters and checked column reads. Every failure is a DbError carrying
// the engine's message (or the statement layer's own when the engine reported none).
namespace vantel::database {

template <class T> using DbResult = std::expected<T, DbError>;

namespace detail {
template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class> inline constexpr bool dependent_false = false;
} // namespace detail

class Statement {
public:
    Statement() = default;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept
        : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_) {}
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    // Binding by position (1-based, as "?1", "?2", ...). Texts are copied by the engine.
    DbResult<void> bind_null(int index);
    DbResult<void> bind_int64(int index, std::int64_t value);
    DbResult<void> bind_double(int index, double value);
    DbResult<void> bind_text(int index, std::string_view value);
    DbResult<void> bind_blob(int index, std::span<const std::byte> value);

    // Binds one value by its type: texts, integers (bool as 1/0), reals, byte spans, and
    // std::optional / std::nullopt / nullptr as NULL when empty.
    template <class T> DbResult<void> bind(int index, const T& value);

    // Resets the statement, clears old bindings and binds `args` as ?1..?N. Fails when the
    // statement has a different number of parameters.
    template <class... Args> DbResult<void> bind_all(const Args&... args);

    // One step: true when a row is ready to be read, false when the statement is done.
    DbResult<bool> step();
    // Runs a statement that must yield no rows (a row is an error), then resets it.
    DbResult<void> run();
    // Resets the statement and clears its bindings (keeps it prepared).
    void reset();

    [[nodiscard]] int parameter_count() const;
    [[nodiscard]] int column_count() const;

    // Column reads of the current row (0-based). Required reads fail on NULL or a value of
    // another storage class; optional reads give nullopt for NULL.
    [[nodiscard]] DbResult<std::string> text(int column) const;
    [[nodiscard]] DbResult<std::optional<std::string>> optional_text(int column) const;
    [[nodiscard]] DbResult<std::int64_t> int64(int column) const;
    [[nodiscard]] DbResult<std::optional<std::int64_t>> optional_int64(int column) const;
    // An integer that must fit in signed 32 bits.
    [[nodiscard]] DbResult<std::int32_t> int32(int column) const;
    // Kind of the value in a column: SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or
    // SQLITE_NULL.
    [[nodiscard]] int column_type(int column) const;

    [[nodiscard]] sqlite3_stmt* raw() const { return stmt_; }
    [[nodiscard]] explicit operator bool() const { return stmt_ != nullptr; }

private:
    [[nodiscard]] DbError error_from(int rc) const;
    [[nodiscard]] DbError type_error(int column, const char* expected) const;

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

class Connection {
public:
    // Opens (creating when missing) the file read-write with URI file names allowed, in
    // multi-thread mode (the owner serialises use) and with extended result codes on.
    static DbResult<Connection> open(const std::string& path);

    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    ~Connection() = default;

    DbResult<void> set_busy_timeout(int milliseconds);

    // Prepares a statement for one use; it is finalised when the Statement goes away.
    DbResult<Statement> prepare(std::string_view sql);
    // A statement kept in the connection's cache (keyed by its SQL text) and reused; callers
    // bind with bind_all (which resets it) and must not keep the pointer across calls.
    DbResult<Statement*> prepare_cached(std::string_view sql);

    // Runs one statement without parameters that must yield no rows.
    DbResult<void> execute(std::string_view sql);

    // Transaction control with the engine's own statements. A read opened by begin_read is
    // ended (committed) first, so a write transaction never nests inside it.
    DbResult<void> begin();
    DbResult<void> commit() { return run_cached("COMMIT"); }
    // Rolls back; a failure of the rollback itself is dropped.
    void rollback();

    // A read that spans many statements: one BEGIN here and one COMMIT at end_read, instead of
    // an implicit transaction (with its file locks) per statement. Nothing happens when a
    // transaction is open already. end_read does nothing when no such read is open (or the
    // engine already ended it after an error).
    DbResult<void> begin_read();
    DbResult<void> end_read();
    // Whether a statement of the open transaction has written.
    [[nodiscard]] bool writing() const;

    [[nodiscard]] std::int64_t changes() const;
    [[nodiscard]] std::int64_t last_insert_rowid() const;
    [[nodiscard]] sqlite3* raw() const { return db_.get(); }

private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    explicit Connection(sqlite3* db) : db_(db) {}

    // Runs a cached statement without parameters that must yield no rows.
    DbResult<void> run_cached(std::string_view sql);

    std::unique_ptr<sqlite3, Closer> db_;
    // Declared after db_ so that cached statements are finalised before the connection closes.
    // Looked up by the SQL text without copying it.
    std::unordered_map<std::string, std::unique_ptr<Statement>, utils::StringHash, std::equal_to<>>
        cache_;
    bool reading_ = false; // a read opened by begin_read is open
};

// Runs `f(connection)` inside BEGIN ... COMMIT. When `f` or the commit fails, the transaction is
// rolled back (a failed rollback is dropped) and the first failure is returned.
template <class F> auto in_transaction(Connection& connection, F&& f) -> decltype(f(connection));

// Runs a statement that yields no rows; returns the number of rows it changed.
template <class... Args>
DbResult<std::int64_t> execute(Connection& connection, std::string_view sql, const Args&... args);

// As execute, for callers that only need success.
template <class... Args>
DbResult<void> execute_void(Connection& connection, std::string_view sql, const Args&... args) {
    auto changed = execute(connection, sql, args...);
    if (!changed) {
        return std::unexpected(changed.error());
    }
    return {};
}

// As execute; true when at least one row changed.
template <class... Args>
DbResult<bool> execute_changed(Connection& connection, std::string_view sql, const Args&... args) {
    auto changed = execute(connection, sql, args...);
    if (!changed) {
        return std::unexpected(changed.error());
    }
    return *changed > 0;
}

// Reads the columns of one row into fields, stopping at the first column that cannot be read;
// `finish` then gives that error or the value.
class RowReader {
public:
    explicit RowReader(const Statement& stmt) : stmt_(stmt) {}

    RowReader& text(int column, std::string& out) { return read(stmt_.text(column), out); }
    RowReader& optional_text(int column, std::optional<std::string>& out) {
        return read(stmt_.optional_text(column), out);
    }
    RowReader& int64(int column, std::int64_t& out) { return read(stmt_.int64(column), out); }
    RowReader& optional_int64(int column, std::optional<std::int64_t>& out) {
        return read(stmt_.optional_int64(column), out);
    }
    RowReader& int32(int column, std::int32_t& out) { return read(stmt_.int32(column), out); }

    template <class T> DbResult<std::decay_t<T>> finish(T&& value) {
        if (error_) {
            return std::unexpected(std::move(*error_));
        }
        return std::forward<T>(value);
    }

private:
    template <class T, class U> RowReader& read(DbResult<T>&& value, U& out) {
        if (error_) {
            return *this;
        }
        if (!value) {
            error_ = std::move(value.error());
        } else {
            out = std::move(*value);
        }
        return *this;
    }

    const Statement& stmt_;
    std::optional<DbError> error_;
};

// The first row mapped by `map` (a callable `DbResult<Row>(const Statement&)`), or nullopt.
template <class Map, class... Args>
auto query_first(Connection& connection, std::string_view sql, Map&& map, const Args&... args)
    -> DbResult<std::optional<typename std::invoke_result_t<Map&, const Statement&>::value_type>>;

// As query_first, with the statement kept in the connection's cache (for hot queries); the
// statement is reset afterwards, so no read stays open between calls.
template <class Map, class... Args>
auto query_first_cached(Connection& connection, std::string_view sql, Map&& map,
                        const Args&... args)
    -> DbResult<std::optional<typename std::invoke_result_t<Map&, const Statement&>::value_type>>;

// Every row mapped by `map`; the first row that cannot be read fails the whole query.
template <class Map, class... Args>
auto query_all(Connection& connection, std::string_view sql, Map&& map, const Args&... args)
    -> DbResult<std::vector<typename std::invoke_result_t<Map&, const Statement&>::value_type>>;

// The integer in the first column of the first row (e.g. a COUNT(*)).
template <class... Args>
DbResult<std::int64_t> query_int64(Connection& connection, std::string_view sql,
                                   const Args&... args);

// Whether the query yields at least one row.
template <class... Args>
DbResult<bool> query_exists(Connection& connection, std::string_view sql, const Args&... args);

// ---- template definitions ----

template <class T> DbResult<void> Statement::bind(int index, const T& value) {
    if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
        return bind_null(index);
    } else if constexpr (detail::is_optional<T>::value) {
        if (!value) {
            return bind_null(index);
        }
        return bind(index, *value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
        return bind_int64(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return bind_double(index, static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return bind_text(index, std::string_view(value));
    } else if constexpr (std::is_convertible_v<const T&, std::span<const std::byte>>) {
        return bind_blob(index, std::span<const std::byte>(value));
    } else {
        static_assert(detail::dependent_false<T>, "no SQLite binding for this type");
    }
}

template <class... Args> DbResult<void> Statement::bind_all(const Args&... args) {
    reset();
    if (parameter_count() != static_cast<int>(sizeof...(Args))) {
        return std::unexpected(DbError::sqlite("Wrong number of parameters passed to query. Got " +
                                               std::to_string(sizeof...(Args)) + ", needed " +
                                               std::to_string(parameter_count())));
    }
    DbResult<void> result;
    int index = 0;
    // Stops at the first failing bind.
    ((result = result ? bind(++index, args) : result), ...);
    return result;
}

template <class F> auto in_transaction(Connection& connection, F&& f) -> decltype(f(connection)) {
    if (auto begun = connection.begin(); !begun) {
        return std::unexpected(begun.error());
    }
    auto result = f(connection);
    if (!result) {
        connection.rollback();
        return result;
    }
    if (auto committed = connection.commit(); !committed) {
        connection.rollback();
        return std::unexpected(committed.error());
    }
    return result;
}

template <class... Args>
DbResult<std::int64_t> execute(Connection& connection, std::string_view sql, const Args&... args) {
    auto stmt = connection.prepare(sql);
    if (!stmt) {
        return std::unexpected(stmt.error());
    }
    if (auto bound = stmt->bind_all(args...); !bound) {
        return std::unexpected(bound.error());
    }
    if (auto ran = stmt->run(); !ran) {
        return std::unexpected(ran.error());
    }
    return connection.changes();
}

namespace detail {
// The first row of a prepared statement, mapped; the statement is left as it stands.
template <class Map, class... Args>
auto first_row(Statement& stmt, Map& map, const Args&... args)
    -> DbResult<std::optional<typename std::invoke_result_t<Map&, const Statement&>::value_type>> {
    using Row = typename std::invoke_result_t<Map&, const Statement&>::value_type;
    if (auto bound = stmt.bind_all(args...); !bound) {
        return std::unexpected(bound.error());
    }
    auto has_row = stmt.step();
    if (!has_row) {
        return std::unexpected(has_row.error());
    }
    if (!*has_row) {
        return std::optional<Row>{};
    }
    auto row = map(std::as_const(stmt));
    if (!row) {
        return std::unexpected(row.error());
    }
    return std::optional<Row>(std::move(*row));
}
} // namespace detail

template <class Map, class... Args>
auto query_first(Connection& connection, std::string_view sql, Map&& map, const Args&... args)
    -> DbResult<std::optional<typename std::invoke_result_t<Map&, const Statement&>::value_type>> {
    auto stmt = connection.prepare(sql);
    if (!stmt) {
        return std::unexpected(stmt.error());
    }
    return detail::first_row(*stmt, map, args...);
}

template <class Map, class... Args>
auto query_first_cached(Connection& connection, std::string_view sql, Map&& map,
                        const Args&... args)
    -> DbResult<std::optional<typename std::invoke_result_t<Map&, const Statement&>::value_type>> {
    auto stmt = connection.prepare_cached(sql);
    if (!stmt) {
        return std::unexpected(stmt.error());
    }
    auto result = detail::first_row(**stmt, map, args...);
    (*stmt)->reset();
    return result;
}

template <class Map, class... Args>
auto query_all(Connection& connection, std::string_view sql, Map&& map, const Args&... args)
    -> DbResult<std::vector<typename std::invoke_result_t<Map&, const Statement&>::value_type>> {
    using Row = typename std::invoke_result_t<Map&, const Statement&>::value_type;
    auto stmt = connection.prepare(sql);
    if (!stmt) {
        return std::unexpected(stmt.error());
    }
    if (auto bound = stmt->bind_all(args...); !bound) {
        return std::unexpected(bound.error());
    }
    std::vector<Row> rows;
    while (true) {
        auto has_row = stmt->step();
        if (!has_row) {
            return std::unexpected(has_row.error());
        }
        if (!*has_row) {
            return rows;
        }
        auto row = map(std::as_const(*stmt));
        if (!row) {
            return std::unexpected(row.error());
        }
        rows.push_back(std::move(*row));
    }
}

template <class... Args>
DbResult<std::int64_t> query_int64(Connection& connection, std::string_view sql,
                                   const Args&... args) {
    auto value = query_first(
        connection, sql, [](const Statement& s) { return s.int64(0); }, args...);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!*value) {
        return std::unexpected(DbError::sqlite("Query returned no rows"));
    }
    return **value;
}

template <class... Args>
DbResult<bool> query_exists(Connection& connection, std::string_view sql, const Args&... args) {
    auto row = query_first(
        connection, sql, [](const Statement&) -> DbResult<bool> { return true; }, args...);
    if (!row) {
        return std::unexpected(row.error());
    }
    return row->has_value();
}

} // namespace vantel::database
