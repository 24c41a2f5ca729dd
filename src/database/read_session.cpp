/*
 * Takes the Database's lock and notes the owning thread in the constructor; the destructor ends
 * the read and clears that note.
 */
#include "database/read_session.hpp"

#include "utils/log.hpp"

namespace vantel::database {

ReadSession::ReadSession(Database& db) {
    if (db.session_thread_.load() == std::this_thread::get_id()) {
        return; // the outer session covers this one
    }
    lock_ = std::unique_lock(db.mutex_);
    db.session_thread_.store(std::this_thread::get_id());
    db_ = &db;
}

ReadSession::~ReadSession() {
    if (db_ == nullptr) {
        return;
    }
    if (auto ended = db_->connection_.end_read(); !ended) {
        log::get("vantel_desktop_lib::database::read_session")
            .warn("Could not end a read of the store: {}", ended.error().to_string());
    }
    // lock_ is released only after this body, so the id is cleared before another thread can store
    // its own.
    db_->session_thread_.store(std::thread::id{});
}

} // namespace vantel::database
