#pragma once

#include <mutex>

#include "database/connection.hpp"

namespace vantel::database {

// Holds the store for a run of reads on one thread: the Database's lock and one read transaction
// for all of them, instead of a lock, a file lock and a transaction per statement.
//
// While it lives, every call on the Database from the same thread runs inside it; a write ends
// the read first (or, made outside a transaction of its own, is committed at once), so writes
// are committed exactly as without a session, and the next read sees them. Calls from other
// threads wait until the session ends: keep it short, and never wait for another thread or an
// event while holding one. A session opened on a thread that holds one already does nothing, so
// nesting cannot deadlock.
class ReadSession {
public:
    explicit ReadSession(Database& db);
    ~ReadSession();
    ReadSession(const ReadSession&) = delete;
    ReadSession& operator=(const ReadSession&) = delete;

private:
    Database* db_ = nullptr; // null for a nested session
    std::unique_lock<std::mutex> lock_;
};

} // namespace vantel::database
