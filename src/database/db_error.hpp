#pragma once

#include <string>

namespace vantel::database {

// The error of every store operation. `Lock`: the connection mutex was poisoned by an earlier
// holder that failed while holding it. `Sqlite`: anything the engine or the statement layer
// reported (prepare, bind, step, column conversion, transaction control).
class DbError {
public:
    enum class Kind { Lock, Sqlite };

    static DbError lock() { return DbError(Kind::Lock, {}, 0); }
    static DbError sqlite(std::string message, int code = 0) {
        return DbError(Kind::Sqlite, std::move(message), code);
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The carried engine or statement-layer message (empty for `Lock`).
    [[nodiscard]] const std::string& message() const { return message_; }
    // The extended SQLite result code, 0 when the statement layer raised the error itself.
    [[nodiscard]] int code() const { return code_; }

    // "Lock error" or "SQLite error: {message}".
    [[nodiscard]] std::string to_string() const;
    // "Lock" or "Sqlite(...)", for logs that want the variant.
    [[nodiscard]] std::string debug_string() const;

    bool operator==(const DbError&) const = default;

private:
    DbError(Kind kind, std::string message, int code)
        : kind_(kind), message_(std::move(message)), code_(code) {}

    Kind kind_;
    std::string message_;
    int code_;
};

} // namespace vantel::database
