#include "database/sync_writes.hpp"

#include "database/connection.hpp"

namespace vantel::database {

namespace {

constexpr std::string_view kInsertChangeSql =
    "INSERT INTO change_queue (operation, entity_type, entity_id, local_path, payload_json, "
    "origin) VALUES (?1, ?2, ?3, ?4, ?5, 'local')";

DbResult<std::int64_t> insert_change(Connection& c, const ChangeRow& row) {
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
