/*
 * Turns a store error into display text or log text; a lock error's empty message and zero code
 * are left out.
 */
#include "database/db_error.hpp"

#include <fmt/format.h>

namespace vantel::database {

std::string DbError::to_string() const {
    if (kind_ == Kind::Lock) {
        return "Lock error";
    }
    return fmt::format("SQLite error: {}", message_);
}

std::string DbError::debug_string() const {
    if (kind_ == Kind::Lock) {
        return "Lock";
    }
    return fmt::format("Sqlite({}, code {})", message_, code_);
}

} // namespace vantel::database
