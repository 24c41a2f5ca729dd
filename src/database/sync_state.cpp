/*
 * Maps `sync_state` rows to and from records and runs the reads, updates and deletes on that table
 * for `Database`. Most row queries build their SQL through one helper with a fixed column list and
 * read results through one mapper, so column order is a contract shared by the select list, the
 * mapper, the binder and the upsert. Each `Database` method that touches the table borrows a
 * connection through `with_connection`, and hot lookups reuse cached statements. Folder queries
 * turn a path into a half-open byte range, from the prefix up to the prefix end, instead of using
 * LIKE.
 */
#include "database/sync_state.hpp"

#include <fmt/format.h>

#include "database/connection.hpp"

namespace vantel::database {

namespace {

// The clause is pasted into the SQL as it stands, so callers pass fixed text and leave values to
// the `?n` parameters.
std::string select_rows(std::string_view clause) {
    return fmt::format("SELECT {} FROM sync_state {}", kSyncStateColumns, clause);
}

} // namespace

// There is no default case, so a compiler can warn when a new enumerator is not handled; File
// leaves the switch and shares its return with values outside the enum.
std::string_view to_string(EntryKind value) {
    switch (value) {
    case EntryKind::Folder:
        return "folder";
    case EntryKind::Category:
        return "category";
    case EntryKind::File:
        break;
    }
    return "file";
}

std::string_view to_string(SyncStatus value) {
    switch (value) {
    case SyncStatus::Modified:
        return "modified";
    case SyncStatus::Conflict:
        return "conflict";
    case SyncStatus::PendingDownload:
        return "pending_download";
    case SyncStatus::Synced:
        break;
    }
    return "synced";
}

EntryKind parse_entry_kind(std::string_view text) {
    if (text == "folder") {
        return EntryKind::Folder;
    }
    return text == "category" ? EntryKind::Category : EntryKind::File;
}

// The inverse of `to_string` for the four statuses. Letter case counts: "Modified" matches no
// branch and reads as Synced.
SyncStatus parse_sync_status(std::string_view text) {
    if (text == "modified") {
        return SyncStatus::Modified;
    }
    if (text == "conflict") {
        return SyncStatus::Conflict;
    }
    return text == "pending_download" ? SyncStatus::PendingDownload : SyncStatus::Synced;
}

// Positions 0 to 16 follow kSyncStateColumns, so a column added or moved there must change here
// too. Columns after 16 are ignored, which lets `look_up_local_path` append its upload flag and
// still use this mapper.
DbResult<SyncStateRecord> map_sync_state_row(const Statement& stmt) {
    SyncStateRecord record;
    std::int32_t is_downloaded = 0;
    RowReader reader(stmt);
    reader.text(0, record.id)
        .text(1, record.type)
        .text(2, record.account_id)
        .optional_text(3, record.contact_id)
        .optional_text(4, record.company_id)
        .optional_text(5, record.parent_id)
        .text(6, record.name)
        .optional_text(7, record.local_path)
        .optional_text(8, record.remote_updated_at)
        .optional_text(9, record.local_updated_at)
        .optional_int64(10, record.size)
        .optional_text(11, record.mime_type)
        .optional_text(12, record.visibility)
        .int32(13, is_downloaded)
        .text(14, record.sync_status)
        .optional_text(15, record.last_synced_at)
        .optional_text(16, record.metadata_json);
    // SQLite has no boolean type, so the flag travels as an integer. Exactly 1 means downloaded;
    // any other number reads as false.
    record.is_downloaded = is_downloaded == 1;
    return reader.finish(std::move(record));
}

// The argument order is the parameter order. Swapping two text fields would still compile and
// would store them in each other's columns.
DbResult<void> bind_sync_state(Statement& stmt, const SyncStateRecord& r) {
    return stmt.bind_all(r.id, r.type, r.account_id, r.contact_id, r.company_id, r.parent_id,
                         r.name, r.local_path, r.remote_updated_at, r.local_updated_at, r.size,
                         r.mime_type, r.visibility, r.is_downloaded, r.sync_status,
                         r.last_synced_at, r.metadata_json);
}

// "Docs" becomes "Docs/", and "Docs/" is returned unchanged. An empty path becomes "/".
std::string folder_prefix(std::string_view path) {
    std::string prefix(path);
    if (!prefix.ends_with('/')) {
        prefix.push_back('/');
    }
    return prefix;
}

// "Docs/" gives "Docs0", since "/" is byte 0x2F and "0" is 0x30; "Docs/z" sorts below it and
// "Docs2" does not. If no byte can be raised the result is empty, and a range with that upper
// bound holds no rows, because no text sorts below the empty one.
std::string prefix_end(std::string_view prefix) {
    std::string end(prefix);
    // A trailing 0xFF cannot be raised without wrapping to zero, so it is dropped and the byte
    // before it is raised. The cast matters where `char` is signed: there the byte would compare
    // as -1 and never equal 0xFF.
    while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF) {
        end.pop_back();
    }
    if (!end.empty()) {
        end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
    }
    return end;
}

// For example, "50%_a" becomes "50\%\_a". The backslash is escaped too, or one already in the text
// would act on the character after it.
std::string escape_like(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            escaped.push_back('\\');
        }
        escaped.push_back(c);
    }
    return escaped;
}

// ---- Database: sync_state ----

DbResult<std::optional<SyncStateRecord>> Database::get_sync_state(std::string_view id) {
    return with_connection([&](Connection& c) {
        return query_first(c, select_rows("WHERE id = ?1"), map_sync_state_row, id);
    });
}

DbResult<std::optional<SyncStateRecord>>
Database::get_sync_state_by_path(std::string_view local_path) {
    // Asked for every local change: the statement stays prepared.
    static const std::string exact_sql = select_rows("WHERE local_path = ?1");
    return with_connection([&](Connection& c) {
        return query_first_cached(c, exact_sql, map_sync_state_row, local_path);
    });
}

DbResult<std::optional<SyncStateRecord>>
Database::find_sync_state_other_case(std::string_view local_path) {
    // `<> ?1` leaves out the exact spelling, so a hit is a twin that differs only in case.
    // SQLite's built-in lower() folds ASCII letters only, so "É" and "é" count as different. With
    // several twins, LIMIT 1 without an order leaves open which one is returned.
    static const std::string sql =
        select_rows("WHERE lower(local_path) = lower(?1) AND local_path <> ?1 LIMIT 1");
    return with_connection(
        [&](Connection& c) { return query_first_cached(c, sql, map_sync_state_row, local_path); });
}

DbResult<LocalPathLookup> Database::look_up_local_path(std::string_view local_path,
                                                       std::string_view upload_path) {
    // One row with NULL columns when the path has none; the upload flag rides on every row.
    // The status is tested on the few upload rows of the path the index finds ("+" keeps the
    // engine from building a temporary table for the two statuses at every run).
    static const std::string sql = fmt::format(
        "SELECT {}, EXISTS(SELECT 1 FROM change_queue q WHERE q.local_path = ?2 "
        "AND q.operation = 'upload' AND +q.status IN ('pending', 'processing')) "
        "FROM (SELECT 1) LEFT JOIN sync_state ON lower(sync_state.local_path) = lower(?1)",
        kSyncStateColumns);
    // The record takes columns 0 to 16, so the EXISTS result comes next. This number must grow
    // with kSyncStateColumns.
    constexpr int kUploadColumn = 17;
    return with_connection([&](Connection& c) -> DbResult<LocalPathLookup> {
        auto stmt = c.prepare_cached(sql);
        if (!stmt) {
            return std::unexpected(stmt.error());
        }
        Statement& st = **stmt;
        // The inner lambda gathers every early return in one place, so the reset below runs on
        // failure as well as success. A cached statement left in the middle of its rows would keep
        // its read open after this call.
        auto result = [&]() -> DbResult<LocalPathLookup> {
            if (auto bound = st.bind_all(local_path, upload_path); !bound) {
                return std::unexpected(bound.error());
            }
            LocalPathLookup lookup;
            while (true) {
                auto has_row = st.step();
                if (!has_row) {
                    return std::unexpected(has_row.error());
                }
                if (!*has_row) {
                    return lookup;
                }
                // The flag is read before the NULL test because a path without a row can still
                // have an upload waiting: the result is then empty `rows` with `upload_waiting`
                // true. Each row carries the same value, so overwriting it does no harm.
                auto waiting = st.int32(kUploadColumn);
                if (!waiting) {
                    return std::unexpected(waiting.error());
                }
                lookup.upload_waiting = *waiting != 0;
                if (st.column_type(0) == SQLITE_NULL) {
                    continue; // no row for the path
                }
                // Two spellings such as "Docs/a.txt" and "docs/A.txt" arrive as two rows and are
                // both kept; choosing between them is left to the caller.
                auto row = map_sync_state_row(st);
                if (!row) {
                    return std::unexpected(row.error());
                }
                lookup.rows.push_back(std::move(*row));
            }
        }();
        st.reset();
        return result;
    });
}

DbResult<std::vector<SyncStateRecord>> Database::list_file_states() {
    return with_connection([&](Connection& c) {
        return query_all(c, select_rows("WHERE type = 'file' ORDER BY name"), map_sync_state_row);
    });
}

DbResult<std::vector<SyncStateRecord>>
Database::list_sync_states_by_status(std::string_view status) {
    return with_connection([&](Connection& c) {
        return query_all(c, select_rows("WHERE sync_status = ?1 ORDER BY name"), map_sync_state_row,
                         status);
    });
}

DbResult<std::vector<SyncStateRecord>> Database::list_category_states() {
    return with_connection([&](Connection& c) {
        return query_all(c, select_rows("WHERE type = 'category'"), map_sync_state_row);
    });
}

DbResult<std::vector<SyncStateRecord>> Database::list_folder_states() {
    return with_connection([&](Connection& c) {
        return query_all(c, select_rows("WHERE type = 'folder'"), map_sync_state_row);
    });
}

// The prefix is used as given, without `folder_prefix`: "Docs/" stays inside the folder, while
// "Docs" would also return "Docs2/a". Rows whose local_path is NULL fail the comparison and are
// left out.
DbResult<std::vector<SyncStateRecord>>
Database::list_sync_states_under_path(std::string_view prefix) {
    const std::string from(prefix);
    return with_connection([&](Connection& c) {
        // A range on the path index: the paths that begin with the prefix sort between it and
        // the prefix with its last byte raised.
        return query_all(c, select_rows("WHERE local_path >= ?1 AND local_path < ?2"),
                         map_sync_state_row, from, prefix_end(from));
    });
}

// Pages by key, not by offset: the caller passes the last local_path of one page as `after` for
// the next, and "" for the first. Rows added or removed earlier in the order therefore do not
// shift later pages. Category rows and rows without a path are not listed.
DbResult<std::vector<SyncStateRecord>> Database::list_tracked_page(std::string_view after,
                                                                   std::int64_t limit) {
    return with_connection([&](Connection& c) {
        return query_all(c,
                         select_rows("WHERE type IN ('file', 'folder') AND local_path > ?1 "
                                     "ORDER BY local_path LIMIT ?2"),
                         map_sync_state_row, after, limit);
    });
}

// Rows with a NULL local_path are counted here but skipped by `list_tracked_page`, so the total
// can exceed the number of rows paged.
DbResult<std::int64_t> Database::count_tracked_items() {
    return with_connection([&](Connection& c) {
        return query_int64(c, "SELECT COUNT(*) FROM sync_state WHERE type IN ('file', 'folder')");
    });
}

// The path itself needs its own equality test because the range starts after the slash: for "Docs"
// the range runs from "Docs/" to "Docs0" and misses "Docs". When rows below have different owners,
// which one is returned is not defined.
DbResult<std::optional<ContactCompany>>
Database::find_contact_company_under_path(std::string_view local_path) {
    const std::string self(local_path);
    const std::string below = folder_prefix(local_path);
    static const std::string sql =
        "SELECT contact_id, company_id FROM sync_state "
        "WHERE (local_path = ?1 OR (local_path >= ?2 AND local_path < ?3)) "
        "AND (contact_id IS NOT NULL OR company_id IS NOT NULL) LIMIT 1";
    return with_connection([&](Connection& c) {
        return query_first_cached(
            c, sql,
            [](const Statement& s) {
                ContactCompany owner;
                RowReader reader(s);
                reader.optional_text(0, owner.contact_id).optional_text(1, owner.company_id);
                return reader.finish(std::move(owner));
            },
            self, below, prefix_end(below));
    });
}

// The row of the path itself goes first, because the wider search could return a descendant's
// owner instead. A failed query counts as no answer: the first falls through to the second, and
// the second ends in nullopt, so callers cannot tell an error from a path without an owner.
std::optional<ContactCompany> Database::resolve_path_contact_company(std::string_view local_path) {
    if (auto row = get_sync_state_by_path(local_path); row && *row) {
        if ((*row)->contact_id || (*row)->company_id) {
            return ContactCompany{(*row)->contact_id, (*row)->company_id};
        }
    }
    if (auto owner = find_contact_company_under_path(local_path); owner && *owner) {
        return **owner;
    }
    return std::nullopt;
}

// REPLACE removes the old row and inserts a new one, so an empty optional in the record clears the
// stored value. To change one field, pass the complete record or use one of the narrow updates
// below.
DbResult<void> Database::upsert_sync_state(const SyncStateRecord& record) {
    return with_connection([&](Connection& c) -> DbResult<void> {
        auto stmt = c.prepare(kUpsertSyncStateSql);
        if (!stmt) {
            return std::unexpected(stmt.error());
        }
        if (auto bound = bind_sync_state(*stmt, record); !bound) {
            return bound;
        }
        return stmt->run();
    });
}

DbResult<void> Database::upsert_sync_states_batch(std::span<const SyncStateRecord> records) {
    return with_connection([&](Connection& c) {
        return in_transaction(c, [&](Connection& tx) -> DbResult<void> {
            // One statement serves the whole batch. It is cached and outlives this call, so each
            // exit after this point resets it. The first failure stops the loop and is returned
            // through `in_transaction`.
            auto stmt = tx.prepare_cached(kUpsertSyncStateSql);
            if (!stmt) {
                return std::unexpected(stmt.error());
            }
            for (const auto& record : records) {
                if (auto bound = bind_sync_state(**stmt, record); !bound) {
                    (*stmt)->reset();
                    return bound;
                }
                if (auto ran = (*stmt)->run(); !ran) {
                    (*stmt)->reset();
                    return ran;
                }
            }
            (*stmt)->reset();
            return {};
        });
    });
}

// False means that no row has this id. Writing the path a row already has still counts as a change
// in SQLite.
DbResult<bool> Database::update_local_path(std::string_view id, std::string_view local_path) {
    return with_connection([&](Connection& c) {
        return execute_changed(c, "UPDATE sync_state SET local_path = ?2 WHERE id = ?1", id,
                               local_path);
    });
}

// The text is stored unchecked, and a misspelt status would later parse as Synced, so take it from
// `to_string`. A conflict is overwritten here like any other status.
DbResult<bool> Database::update_sync_status(std::string_view id, std::string_view status) {
    return with_connection([&](Connection& c) {
        return execute_changed(c, "UPDATE sync_state SET sync_status = ?2 WHERE id = ?1", id,
                               status);
    });
}

// Unlike the two updates above, this does not report whether a row with the id existed.
DbResult<void> Database::set_visibility(std::string_view id, std::string_view visibility) {
    return with_connection([&](Connection& c) {
        return execute_void(c, "UPDATE sync_state SET visibility = ?2 WHERE id = ?1", id,
                            visibility);
    });
}

// Moving "Docs" to "Work/Papers" turns "Docs/a.txt" into "Work/Papers/a.txt": "Docs/" has 5
// characters, so the kept part starts at the sixth. SQLite's length and substr both count
// characters, so names outside ASCII are cut correctly. The folder's own row, "Docs", lies outside
// the range and needs `update_local_path`.
DbResult<std::int64_t> Database::move_local_path_prefix(std::string_view old_prefix,
                                                        std::string_view new_prefix) {
    const std::string from = folder_prefix(old_prefix);
    const std::string to = folder_prefix(new_prefix);
    return with_connection([&](Connection& c) {
        // Only the rows spelt with the old folder exactly: a twin folder in another case is
        // another folder.
        return execute(
            c,
            "UPDATE sync_state SET local_path = ?2 || substr(local_path, length(?1) + 1) "
            "WHERE local_path >= ?1 AND local_path < ?3",
            from, to, prefix_end(from));
    });
}

DbResult<bool> Database::delete_sync_state(std::string_view id) {
    return with_connection([&](Connection& c) {
        return execute_changed(c, "DELETE FROM sync_state WHERE id = ?1", id);
    });
}

} // namespace vantel::database
