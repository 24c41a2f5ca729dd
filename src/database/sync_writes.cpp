#include "database/sync_writes.hpp"

#include <fmt/format.h>

#include "database/change_queue.hpp"
#include "database/connection.hpp"

namespace vantel::database {

namespace {

constexpr std::string_view kInsertChangeSql =
    "INSERT INTO change_queue (operation, entity_type, entity_id, local_path, payload_json, "
    "origin) VALUES (?1, ?2, ?3, ?4, ?5, 'local')";

bool is_delete(ChangeOperation operation) {
    return operation == ChangeOperation::Delete || operation == ChangeOperation::DeleteFolder;
}

// The delete of an item that a row not yet done already carries (a look at the Drive after a
// restart finds the item gone while that row still waits): its id, so nothing is queued twice.
DbResult<std::optional<std::int64_t>> waiting_delete(Connection& c, const ChangeRow& row) {
    if (!is_delete(row.operation) || !row.entity_id) {
        return std::nullopt;
    }
    return query_first_cached(
        c,
        "SELECT id FROM change_queue WHERE entity_id = ?1 AND operation = ?2 AND status IN "
        "('pending', 'processing') ORDER BY id LIMIT 1",
        [](const Statement& stmt) -> DbResult<std::int64_t> { return stmt.int64(0); },
        *row.entity_id, to_string(row.operation));
}

// A newer change of an item supersedes its failed change of the same kind waiting for a retry
// (a delete supersedes every one of them): the newer row sends what the item is now, and the
// failed one, retried after its pause, would send it a second time.
DbResult<void> supersede_failed(Connection& c, const ChangeRow& row) {
    if (!row.entity_id) {
        return {};
    }
    auto stmt = c.prepare_cached(fmt::format(
        "DELETE FROM change_queue WHERE entity_id = ?1 AND ({}) AND (operation = ?2 OR ?3)",
        kWaitingForRetrySql));
    if (!stmt) {
        return std::unexpected(stmt.error());
    }
    auto bound =
        (*stmt)->bind_all(*row.entity_id, to_string(row.operation), is_delete(row.operation));
    return bound ? (*stmt)->run() : bound;
}

DbResult<std::int64_t> insert_change(Connection& c, const ChangeRow& row) {
    auto waiting = waiting_delete(c, row);
    if (!waiting) {
        return std::unexpected(waiting.error());
    }
    if (*waiting) {
        return **waiting;
    }
    if (auto superseded = supersede_failed(c, row); !superseded) {
        return std::unexpected(superseded.error());
    }
    auto stmt = c.prepare_cached(kInsertChangeSql);
    if (!stmt) {
        return std::unexpected(stmt.error());
    }
    auto bound = (*stmt)->bind_all(to_string(row.operation), to_string(row.entity_type),
                                   row.entity_id, row.local_path, row.payload_json);
    auto ran = bound ? (*stmt)->run() : bound; // run resets the statement
    if (!ran) {
        return std::unexpected(ran.error());
    }
    return c.last_insert_rowid();
}

// A file held in conflict stays held when it changes here again (a rename, a move, a delete):
// the user's answer decides what becomes of those changes too, so nothing of them is pushed
// before it.
DbResult<void> apply_mark(Connection& c, const EntryMark& mark) {
    if (mark.status) {
        if (auto done = execute_void(c,
                                     "UPDATE sync_state SET sync_status = ?2 WHERE id = ?1 AND "
                                     "NOT (sync_status = 'conflict' AND ?2 = 'modified')",
                                     mark.id, to_string(*mark.status));
            !done) {
            return done;
        }
    }
    if (mark.local_updated_at) {
        return execute_void(c, "UPDATE sync_state SET local_updated_at = ?2 WHERE id = ?1", mark.id,
                            *mark.local_updated_at);
    }
    return {};
}

// The Drive folder joined with a relative path, as the local-change task spells full paths.
std::string full_path(std::string_view root, std::string_view relative) {
    std::string full(root);
    while (full.size() > 1 && full.ends_with('/')) {
        full.pop_back();
    }
    full.push_back('/');
    full.append(relative);
    return full;
}

// Queued changes not done yet at `from` or below it move to `to`, letter case exact.
DbResult<void> rebase_queued_paths(Connection& c, std::string_view from, std::string_view to) {
    return execute_void(c,
                        "UPDATE change_queue SET local_path = ?2 || substr(local_path, "
                        "length(?1) + 1) WHERE status != 'completed' AND (local_path = ?1 OR "
                        "substr(local_path, 1, length(?1) + 1) = ?1 || '/')",
                        from, to);
}

} // namespace

DbResult<void> queue_uploads(Database& db, std::span<const ChangeRow> uploads) {
    if (uploads.empty()) {
        return {};
    }
    return db.with_connection([&](Connection& connection) {
        return in_transaction(connection, [&](Connection& c) -> DbResult<void> {
            for (const auto& row : uploads) {
                if (auto id = insert_change(c, row); !id) {
                    return std::unexpected(id.error());
                }
            }
            return {};
        });
    });
}

DbResult<std::vector<std::int64_t>> queue_entry_changes(Database& db,
                                                        std::span<const EntryChange> changes) {
    return db.with_connection([&](Connection& connection) {
        return in_transaction(connection,
                              [&](Connection& c) -> DbResult<std::vector<std::int64_t>> {
                                  std::vector<std::int64_t> ids;
                                  for (const auto& change : changes) {
                                      if (change.change) {
                                          auto id = insert_change(c, *change.change);
                                          if (!id) {
                                              return std::unexpected(id.error());
                                          }
                                          ids.push_back(*id);
                                      }
                                      if (change.mark) {
                                          if (auto done = apply_mark(c, *change.mark); !done) {
                                              return std::unexpected(done.error());
                                          }
                                      }
                                  }
                                  return ids;
                              });
    });
}

DbResult<std::int64_t> move_entry(Database& db, const EntryMove& move,
                                  const std::optional<ChangeRow>& change,
                                  std::string_view drive_root) {
    return db.with_connection([&](Connection& connection) {
        return in_transaction(connection, [&](Connection& c) -> DbResult<std::int64_t> {
            if (change) {
                if (auto id = insert_change(c, *change); !id) {
                    return std::unexpected(id.error());
                }
            }
            auto moved = execute_changed(c, "UPDATE sync_state SET local_path = ?2 WHERE id = ?1",
                                         move.id, move.new_path);
            if (!moved) {
                return std::unexpected(moved.error());
            }
            if (!*moved) {
                return std::unexpected(DbError::sqlite("no sync_state row with id " + move.id));
            }
            if (move.status) {
                if (auto done = apply_mark(c, EntryMark{move.id, move.status, std::nullopt});
                    !done) {
                    return std::unexpected(done.error());
                }
            }
            for (const auto& [from, to] : {std::pair{full_path(drive_root, move.old_path),
                                                     full_path(drive_root, move.new_path)},
                                           std::pair{move.old_path, move.new_path}}) {
                if (auto rebased = rebase_queued_paths(c, from, to); !rebased) {
                    return std::unexpected(rebased.error());
                }
            }
            if (!move.with_subtree) {
                return std::int64_t{0};
            }
            // Only the rows spelt with the old folder exactly: a twin folder that differs in case
            // is another folder.
            const std::string from = folder_prefix(move.old_path);
            return execute(c,
                           "UPDATE sync_state SET local_path = ?2 || substr(local_path, "
                           "length(?1) + 1) WHERE local_path >= ?1 AND local_path < ?3",
                           from, folder_prefix(move.new_path), prefix_end(from));
        });
    });
}

DbResult<void> mark_not_downloaded(Database& db, std::string_view id) {
    return db.with_connection([&](Connection& c) {
        return execute_void(c, "UPDATE sync_state SET is_downloaded = 0 WHERE id = ?1", id);
    });
}

} // namespace vantel::database
