#include "sync/sync_harness.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include "commands/file_commands.hpp"
#include "integration/commands/command_caller.hpp"
#include "lib/file_monitor.hpp"
#include "lib/task_registry.hpp"
#include "sync/engine/sync_scheduler.hpp"
#include "lib/app_state.hpp"
#include "sync/drive/path_mapper.hpp"
#include "sync/simulation/everyday_steps.hpp"
#include "sync/simulation/excuses.hpp"
#include "sync/simulation/repeated_downloads.hpp"
#include "sync/simulation/repeated_uploads.hpp"
#include "sync/simulation/session_steps.hpp"
#include "sync/simulation/sim_history.hpp"
#include "sync/simulation/tree_convergence.hpp"
#include "sync/simulation/version_ledger.hpp"
#include "utils/keyring.hpp"
#include "utils/time_format.hpp"

// The randomized sync simulation: one seeded history of user, colleague, command, fault and
// crash steps against the real engine, store and watcher and the stand-in service, then a
// settle and the six invariants. One process runs one seed (VANTEL_SIM_SEED); scripts/simulate
// runs many in parallel and replays one (`scripts/simulate --seed N`).
//
// Environment: VANTEL_SIM_SEED (required, else the test is skipped), VANTEL_SIM_STEPS (history
// length, default 24), VANTEL_SIM_DROP (comma-separated step numbers left out: shrinking),
// VANTEL_SIM_DROP_KINDS (comma-separated step names left out: which kind of step a failure needs),
// VANTEL_SIM_DUMP (set: a failure also lists every request, and the trace where each step began),
// VANTEL_SIM_LATENCY_MS (the stand-in answers every request this long after it arrived, as a
// distant service would; default 0).
namespace vantel::sync::harness {
namespace {

using namespace simulation;
using commands::testing::CommandCaller;

std::optional<std::uint64_t> env_number(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) {
        return std::nullopt;
    }
    return std::stoull(text);
}

std::vector<std::string> env_list(const char* name) {
    std::vector<std::string> list;
    const char* text = std::getenv(name);
    std::stringstream in(text ? text : "");
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) {
            list.push_back(item);
        }
    }
    return list;
}

// The steps left out: by number (VANTEL_SIM_DROP) and by kind (VANTEL_SIM_DROP_KINDS).
std::set<std::size_t> dropped_steps(const std::vector<Step>& history) {
    std::set<std::size_t> dropped;
    for (const auto& item : env_list("VANTEL_SIM_DROP")) {
        dropped.insert(std::stoul(item));
    }
    const auto kinds = env_list("VANTEL_SIM_DROP_KINDS");
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (std::find(kinds.begin(), kinds.end(), step_name(history[i].kind)) != kinds.end()) {
            dropped.insert(i);
        }
    }
    return dropped;
}

// Requests a held step may catch mid-cycle: the API's download link, the storage read, the
// upload link, the storage write, the confirmation, the change feed, a rename or delete, a move.
const std::vector<std::string> kHoldPatterns{
    "/download$",       "^/storage/files/", "/upload-url$",          "^/storage/uploads/",
    "/confirm-upload$", "/sync/changes$",   "/desktop/files/[^/]+$", "/move$",
};

const std::vector<std::string> kSettings{"ask", "keep_local", "keep_remote", "keep_both"};

class Simulation : public SyncHarness {
public:
    // The settles wait on the watcher's idle passes, not on the wall clock. The commands keep
    // their tokens in memory, open files in a viewer that returns at once (the monitor that
    // gives the lock back looks every 50 ms).
    Simulation() {
        watcher_idle_wait = 20ms;
        utils::set_default_secret_backend(std::make_shared<utils::MemorySecretBackend>());
        commands::set_file_launcher([](const std::string&) -> std::expected<void, std::string> {
            return {};
        });
        services::set_file_monitor_timings({50ms, 50ms});
    }
    ~Simulation() override {
        commands::set_file_launcher({});
        utils::set_default_secret_backend(nullptr);
    }
    void TearDown() override {
        (void)lib::cancel_all_tasks(commands_state->file_monitors);
        (void)lib::cancel_all_tasks(commands_state->lock_keepalives);
        SyncHarness::TearDown();
    }

    // ---- the starting Drive, shared by both sides ------------------------------------------
    void seed_service(Rng& rng) {
        contacts = {ann, server.add_person("Zoe\xcc\x88", "Brown"),
                    server.add_person("Bob", "O:Neil")};
        companies = {acme, server.add_company("acme"), server.add_company("Beta/Gamma")};
        general_folders.push_back(server.add_folder({"Projects"}));
        general_folders.push_back(server.add_folder({"2024", {general_folders[0]}}));
        general_folders.push_back(server.add_folder({"Q1", {general_folders[1]}}));
        placements.push_back({});
        for (const auto& folder : general_folders) {
            placements.push_back({folder});
        }
        for (const auto& contact : contacts) {
            placements.push_back({std::nullopt, contact});
        }
        for (const auto& company : companies) {
            placements.push_back({std::nullopt, std::nullopt, company});
        }
        const auto tax = server.add_folder({"Tax", {std::nullopt, ann}});
        placements.push_back({tax, ann});
        const auto books = server.add_folder({"Books", {std::nullopt, std::nullopt, acme}});
        placements.push_back({books, std::nullopt, acme});

        const auto count = 6 + rng.below(6);
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto& names = remote_name_pool();
            const auto content = new_content(Actor::Colleague, rng.below(4) == 0);
            const auto id = server.add_file({names[rng.below(names.size())],
                                             placements[rng.below(placements.size())], content});
            ledger.saved(content, Actor::Colleague, -1, id);
        }
    }

    // Every write has its own bytes; most have the same length, so an edit does not show by size.
    std::string new_content(Actor actor, bool longer = false) {
        auto text = fmt::format("{}{:04}-{:010}", actor == Actor::User ? 'U' : 'C', ++writes,
                                seed % 10000000000ULL);
        if (longer) {
            text += std::string(1 + writes % 7, '+');
        }
        return text;
    }

    // ---- what exists now -------------------------------------------------------------------
    std::vector<std::string> local_file_list() {
        std::vector<std::string> list;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(drive, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            const auto name = it->path().filename().string();
            if (it->is_regular_file(ec) && !it->is_symlink(ec) && !name.starts_with(".")) {
                list.push_back(fs::relative(it->path(), drive).generic_string());
            }
        }
        std::sort(list.begin(), list.end());
        return list;
    }
    // Folders a user puts files in: General and below, and below a contact's or company's folder.
    std::vector<std::string> local_folder_list() {
        std::vector<std::string> list;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(drive, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (!it->is_directory(ec) || it->is_symlink(ec)) {
                continue;
            }
            const auto rel = fs::relative(it->path(), drive).generic_string();
            const auto depth = std::count(rel.begin(), rel.end(), '/');
            if (rel.starts_with("General") || depth >= 1) {
                list.push_back(rel);
            }
        }
        std::sort(list.begin(), list.end());
        return list;
    }
    // Folders a user may remove or rename: below General, or below a contact's or company's.
    std::vector<std::string> removable_folders() {
        std::vector<std::string> list;
        for (const auto& rel : local_folder_list()) {
            const auto depth = std::count(rel.begin(), rel.end(), '/');
            if ((rel.starts_with("General/") && depth >= 1) || depth >= 2) {
                list.push_back(rel);
            }
        }
        return list;
    }

    // Half the time the file of the user's last step; else, when one appeared since the step
    // before (a download landing mid-cycle, a conflict copy), that one, edited right away.
    std::optional<std::string> pick_local_file(std::uint32_t n) {
        auto files = local_file_list();
        if (n % 2 == 0 && recent_local && fs::is_regular_file(drive / *recent_local)) {
            return recent_local;
        }
        if (n % 2 == 1) {
            for (const auto& rel : files) {
                if (!seen_local.contains(rel)) {
                    return rel;
                }
            }
        }
        if (files.empty()) {
            return std::nullopt;
        }
        return files[n % files.size()];
    }
    // Half the time the colleague's last file; now and then the one the user changed last (a
    // contested file), even when the user deleted or moved it.
    std::optional<standin::File> pick_remote_file(std::uint32_t n) {
        if (n % 2 == 0 && recent_remote) {
            if (auto f = server.file(*recent_remote); f && !f->deleted) {
                return f;
            }
        }
        if (n % 4 == 1 && recent_local_id) {
            if (auto f = server.file(*recent_local_id); f && !f->deleted) {
                return f;
            }
        }
        auto files = server.files();
        if (files.empty()) {
            return std::nullopt;
        }
        std::sort(files.begin(), files.end(), [](auto& x, auto& y) { return x.id < y.id; });
        return files[n % files.size()];
    }

    std::string disk_content(const std::string& rel) { return read(drive / rel); }
    // The Drive's files (path -> bytes); links are not files of the Drive.
    std::map<std::string, std::string> drive_files() {
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(drive, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
                files[fs::relative(it->path(), drive).generic_string()] = read(it->path());
            }
        }
        return files;
    }

    // The user deletes the very version the service holds (a contested file that came back
    // with the colleague's version, deleted again): nothing of the colleague's is unseen, so an
    // earlier contest of its delete no longer stands.
    void delete_of_seen_version(const std::string& id, const std::string& content) {
        if (auto f = server.file(id); f && !f->deleted && f->content == content) {
            excuses.contested_deletes.erase(id);
        }
    }

    void give_up_below(const fs::path& folder) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (it->is_regular_file(ec)) {
                give_up_file(fs::relative(it->path(), drive).generic_string(), read(it->path()));
            }
        }
    }
    // The user deleted the file at `rel` that held `bytes`.
    void give_up_file(const std::string& rel, const std::string& bytes) {
        ledger.given_up(bytes);
        excuses.deleted_contents.insert(bytes);
        if (auto row = row_at(rel)) {
            excuses.deleted_ids.insert(row->id);
            delete_of_seen_version(row->id, bytes);
        }
    }

    // ---- the steps -------------------------------------------------------------------------
    // A colleague's step on a folder or contact that is gone meanwhile does nothing.
    void run_step(std::size_t index, const Step& step) {
        if (std::getenv("VANTEL_SIM_DUMP")) {
            trace.push_back(fmt::format("{}: {} from request {}", index, describe(step),
                                        server.requests().size()));
        }
        try {
            run_step_unguarded(index, step);
        } catch (const std::invalid_argument&) {
        }
        const auto files = local_file_list();
        seen_local = {files.begin(), files.end()};
    }

    void run_step_unguarded(std::size_t index, const Step& step) {
        const int at = static_cast<int>(index);
        const auto& local_names = local_name_pool();
        const auto& remote_names = remote_name_pool();
        std::error_code ec;
        if (run_everyday_step(*this, index, step) || run_session_step(*this, index, step)) {
            return;
        }
        switch (step.kind) {
        case StepKind::LocalCreate:
        case StepKind::LocalEdit: {
            std::optional<std::string> rel;
            if (step.kind == StepKind::LocalEdit) {
                rel = pick_local_file(step.a);
            } else if (auto folders = local_folder_list(); !folders.empty()) {
                rel = folders[step.a % folders.size()] + "/" +
                      local_names[step.c % local_names.size()];
            }
            if (rel) {
                user_saves(index, *rel, step.b % 4 == 0);
            }
            return;
        }
        case StepKind::LocalDelete: {
            if (auto rel = pick_local_file(step.a)) {
                ledger.given_up(disk_content(*rel));
                excuses.deleted_contents.insert(disk_content(*rel));
                const auto row = row_at(*rel);
                if (row) {
                    excuses.deleted_ids.insert(row->id);
                    deleted_locally.insert(row->id);
                    recent_local_id = row->id;
                    // This delete is judged on its own: an earlier delete's contest ended when
                    // the file came back. A colleague's edit no cycle has brought down yet:
                    // both sides changed it.
                    excuses.contested_deletes.erase(row->id);
                    if (auto edited = colleague_edit_at.find(row->id);
                        edited != colleague_edit_at.end() && edited->second > last_cycle) {
                        excuses.contested_deletes.emplace(row->id, edited->second);
                    }
                }
                trace.push_back(fmt::format("{}: local delete {} (row {})", index, *rel,
                                            row ? row->id : "none"));
                fs::remove(drive / *rel, ec);
            }
            return;
        }
        case StepKind::LocalRename:
        case StepKind::LocalMove: {
            auto rel = pick_local_file(step.a);
            auto folders = local_folder_list();
            if (!rel || folders.empty()) {
                return;
            }
            const fs::path from(*rel);
            const auto folder = step.kind == StepKind::LocalMove
                                    ? fs::path(folders[step.b % folders.size()])
                                    : from.parent_path();
            const auto name = step.kind == StepKind::LocalMove
                                  ? from.filename()
                                  : fs::path(local_names[step.c % local_names.size()]);
            const auto to = (folder / name).generic_string();
            if (fs::exists(drive / to)) {
                return; // a user's rename onto an existing file asks first
            }
            const auto row = row_at(*rel);
            if (row) {
                excuses.deleted_ids.insert(row->id); // may reach the service as a delete and an add
                recent_local_id = row->id;
                // Moving the very version the service holds (a contested file that came back
                // with the colleague's version) ends that contest, as deleting it would.
                delete_of_seen_version(row->id, disk_content(*rel));
            } else {
                // No row yet: its upload may be in flight and land under the old name, so the
                // move may still reach the service as a delete of that upload and an add.
                excuses.moved_unrecorded.insert(disk_content(*rel));
            }
            trace.push_back(fmt::format("{}: local move {} -> {} (row {})", index, *rel, to,
                                        row ? row->id : "none"));
            excuses.moved_contents.insert(disk_content(*rel));
            fs::rename(drive / from, drive / to, ec);
            recent_local = to;
            return;
        }
        case StepKind::LocalFolderDelete:
        case StepKind::LocalFolderRename: {
            auto folders = removable_folders();
            if (folders.empty()) {
                return;
            }
            const auto rel = folders[step.a % folders.size()];
            if (step.kind == StepKind::LocalFolderDelete) {
                trace.push_back(fmt::format("{}: local folder delete {}", index, rel));
                give_up_below(drive / rel);
                fs::remove_all(drive / rel, ec);
            } else {
                const auto to = drive / (rel + " renamed");
                if (fs::exists(to)) {
                    return;
                }
                folder_moves_away(rel);
                trace.push_back(
                    fmt::format("{}: local folder rename {} -> {} renamed", index, rel, rel));
                fs::rename(drive / rel, to, ec);
            }
            return;
        }
        case StepKind::LocalTopFolderRemoved: {
            // A lost local copy, not the user's delete: what the service holds stays owed; what
            // only the disk held is gone with the disk.
            std::set<std::string> on_service;
            for (const auto& f : server.files()) {
                on_service.insert(f.content);
            }
            const auto target = step.b % 3 == 0 ? drive : drive / "General";
            for (const auto& rel : local_file_list()) {
                if (!on_service.contains(disk_content(rel)) &&
                    (target == drive || rel.starts_with("General/"))) {
                    ledger.given_up(disk_content(rel));
                }
            }
            clear_immutable_flag(drive / "Contacts");
            clear_immutable_flag(drive / "Companies");
            fs::remove_all(target, ec);
            settle();
            disrupted_since(request_mark());   // the local tree is rebuilt from the service
            fs::create_directories(drive, ec); // the Drive is back (a disk mounted again)
            return;
        }
        case StepKind::RemoteAdd: {
            const auto content = new_content(Actor::Colleague, step.b % 4 == 0);
            std::string name = remote_names[step.c % remote_names.size()];
            auto placement = placements[step.a % placements.size()];
            // Now and then a namesake of the colleague's last file, beside it (the service
            // allows two files of one name in a folder).
            if (auto last = recent_remote ? server.file(*recent_remote) : std::nullopt;
                step.b % 5 == 0 && last && !last->deleted) {
                name = last->name;
                placement = {last->folder_id, last->contact_id, last->company_id};
            }
            // Owed only once the service took it: a folder or contact gone meanwhile refuses it.
            recent_remote = server.add_file({name, placement, content});
            ledger.saved(content, Actor::Colleague, at, recent_remote);
            trace.push_back(
                fmt::format("{}: remote add {} ({}) {}", index, name, *recent_remote, content));
            return;
        }
        case StepKind::RemoteEdit: {
            if (auto f = pick_remote_file(step.a)) {
                ledger.given_up(f->content);
                const auto content = new_content(Actor::Colleague, step.b % 4 == 0);
                ledger.saved(content, Actor::Colleague, at, f->id);
                trace.push_back(
                    fmt::format("{}: remote edit {} ({}) {}", index, f->name, f->id, content));
                server.update_file_content(f->id, content);
                if (confirmation_waiting(f->id)) {
                    // The service takes the versions in the order they reach it and keeps the
                    // last: the user's upload of this file, already confirmed and held on its
                    // way in, replaces the colleague's version whatever the engine does.
                    ledger.given_up(content);
                    trace.push_back(
                        fmt::format("{}: ... replaced by the held confirmation", index));
                }
                recent_remote = f->id;
                colleague_edit_at[f->id] = at;
                if (deleted_locally.contains(f->id)) {
                    excuses.contested_deletes.emplace(f->id, at); // the colleague still works on it
                }
            }
            return;
        }
        case StepKind::RemoteDelete: {
            if (auto f = pick_remote_file(step.a)) {
                ledger.given_up(f->content);
                excuses.deleted_ids.insert(f->id);
                excuses.contested_deletes.erase(f->id); // the colleague deletes it too
                server.delete_file(f->id);
            }
            return;
        }
        case StepKind::RemoteRename: {
            if (auto f = pick_remote_file(step.a)) {
                trace.push_back(fmt::format("{}: remote rename {} ({}) -> {}", index, f->name,
                                            f->id, remote_names[step.c % remote_names.size()]));
                server.rename_file(f->id, remote_names[step.c % remote_names.size()]);
                recent_remote = f->id;
            }
            return;
        }
        case StepKind::RemoteMove: {
            if (auto f = pick_remote_file(step.a)) {
                trace.push_back(fmt::format("{}: remote move {} ({})", index, f->name, f->id));
                server.move_file(f->id, placements[step.b % placements.size()]);
                recent_remote = f->id;
            }
            return;
        }
        case StepKind::RemoteFolderRename: {
            auto folders = server.folders();
            if (!folders.empty()) {
                const auto& folder = folders[step.a % folders.size()];
                server.rename_folder(folder.id, step.c % 3 == 0 ? std::string("Projects")
                                                                : folder.name + " " +
                                                                      std::to_string(step.c % 5));
            }
            return;
        }
        case StepKind::ContactRename: {
            auto list = server.contacts();
            if (list.empty()) {
                return;
            }
            auto contact = list[step.a % list.size()];
            // Half the time the contact the user's last file is filed under.
            if (const auto owner = owner_of_recent_local(); step.a % 2 == 0 && owner) {
                for (const auto& listed : list) {
                    if (listed.id == owner->contact_id) {
                        contact = listed;
                    }
                }
            }
            contact.last_name = contact_last_names()[step.c % contact_last_names().size()];
            server.update_contact(contact);
            return;
        }
        case StepKind::CompanyRename: {
            static const std::vector<std::string> names{"Acme", "Acme Ltd", "acme", "Beta"};
            auto company = companies[step.a % companies.size()];
            if (const auto owner = owner_of_recent_local();
                step.a % 2 == 0 && owner && owner->company_id) {
                company = *owner->company_id;
            }
            for (const auto& listed : server.companies()) {
                excuses.company_names[listed.id].insert(listed.name);
            }
            server.rename_company(company, names[step.c % names.size()]);
            return;
        }
        case StepKind::SetConflictSetting: {
            const auto& setting = kSettings[step.a % kSettings.size()];
            (void)db->set_setting("conflict_resolution", setting);
            ledger.setting_from(at, setting);
            return;
        }
        case StepKind::AnswerConflicts:
            answer_conflicts(step.a, step.b % 3 == 0);
            return;
        case StepKind::Sync:
            cycle_started(at);
            (void)sync();
            return;
        case StepKind::SyncWithHeldRequest:
        case StepKind::CommandBesideSync:
        case StepKind::AppClosed:
        case StepKind::AppClosedLong:
            return; // run by run_history with the steps that land meanwhile
        case StepKind::FailNthCall:
            cycle_started(at);
            fail_nth_http_call(1 + static_cast<int>(step.a % 12));
            (void)sync();
            server.clear_faults();
            return;
        case StepKind::ServerErrorBurst: {
            cycle_started(at);
            standin::Fault burst;
            burst.path_pattern = ".";
            burst.status = 500 + static_cast<int>(step.c % 4);
            burst.skip = static_cast<int>(step.a % 6);
            burst.times = 1 + static_cast<int>(step.b % 4);
            server.add_fault(burst);
            (void)sync();
            server.clear_faults();
            return;
        }
        case StepKind::SlowBodies: {
            cycle_started(at);
            standin::Fault slow;
            slow.path_pattern = "^/storage/";
            slow.delay = std::chrono::milliseconds(100 + step.a % 400);
            slow.times = 3;
            server.add_fault(slow);
            (void)sync();
            server.clear_faults();
            return;
        }
        case StepKind::Crash: {
            cycle_started(at);
            // The process stops answering from the n-th call on, then a new one starts.
            const auto from = request_mark();
            standin::Fault gone;
            gone.path_pattern = ".";
            gone.drop_connection = true;
            gone.skip = static_cast<int>(step.a % 15);
            server.add_fault(gone);
            (void)sync();
            restart_engine();
            server.clear_faults();
            disrupted_since(from);
            return;
        }
        case StepKind::StoreWriteFails: {
            cycle_started(at);
            const auto from = request_mark();
            fail_nth_store_write(1 + static_cast<int>(step.a % 20));
            (void)engine->run_sync();
            restart_engine();
            disrupted_since(from);
            return;
        }
        case StepKind::ServiceReset: {
            cycle_started(at);
            const auto from = request_mark();
            server.require_reset();
            (void)sync();
            disrupted_since(from);
            return;
        }
        case StepKind::ConflictRace:
            run_conflict_race(index, step);
            return;
        case StepKind::UploadUnderRenamedOwner:
            run_upload_under_renamed_owner(index, step);
            return;
        case StepKind::NamesakesKeptBoth:
            run_namesakes_kept_both(index, step);
            return;
        default:
            return;
        }
    }

    static const std::vector<std::string>& contact_last_names() {
        static const std::vector<std::string> names{"Lee", "Lee-Smith", "L\xc3\xa9", "O:Neil",
                                                    "Brown"};
        return names;
    }

    // The user saves `rel` (a new file, or over the one there).
    // `padding` bytes follow the version's own text (a big file).
    void user_saves(std::size_t index, const std::string& rel, bool longer,
                    SaveWay way = SaveWay::InPlace, std::size_t padding = 0) {
        if (!may_save(drive / rel, way)) {
            trace.push_back(fmt::format("{}: local write {} refused (read-only)", index, rel));
            return;
        }
        bool moved_file = false;
        if (fs::exists(drive / rel)) {
            const auto replaced = disk_content(rel);
            ledger.given_up(replaced);
            moved_file = excuses.moved_unrecorded.contains(replaced);
        }
        const auto content = new_content(Actor::User, longer) + std::string(padding, 'u');
        if (moved_file) {
            // Saved into the same file: an upload under the old name that opened it before the
            // move may send these bytes instead.
            excuses.moved_unrecorded.insert(content);
        }
        const auto row = row_at(rel);
        ledger.saved(content, Actor::User, static_cast<int>(index),
                     row ? std::optional(row->id) : std::nullopt);
        trace.push_back(fmt::format("{}: local write {} {}{}", index, rel,
                                    content.substr(0, content.size() - padding),
                                    padding ? fmt::format(" and {} bytes more", padding) : ""));
        write_as_user(drive / rel, content, way, writes);
        recent_local = rel;
        remember_row_of(rel);
    }

    // The user files a new document under a contact (in its folder or one below it); the
    // watcher queues its upload; before a cycle sends it, a colleague renames that contact, and
    // most of the time files something under it too, so the cycle's pull renames the folder
    // before its push sends the queued upload.
    void run_upload_under_renamed_owner(std::size_t index, const Step& step) {
        std::vector<std::string> folders;
        for (const auto& rel : local_folder_list()) {
            if (rel.starts_with("Contacts/")) {
                folders.push_back(rel);
            }
        }
        if (folders.empty()) {
            return;
        }
        const auto& names = local_name_pool();
        user_saves(index, folders[step.a % folders.size()] + "/" + names[step.c % names.size()],
                   step.b % 4 == 0);
        settle(); // queued, not sent
        const auto owner = owner_of_recent_local();
        if (!owner || !owner->contact_id) {
            return;
        }
        for (auto contact : server.contacts()) {
            if (contact.id != *owner->contact_id) {
                continue;
            }
            // Another name than the one it has, so that its folder does move.
            const auto& names = contact_last_names();
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (const auto& name = names[(step.c / 16 + i) % names.size()];
                    contact.last_name != name) {
                    contact.last_name = name;
                    break;
                }
            }
            trace.push_back(fmt::format("{}: a colleague renames the contact of {} to {}", index,
                                        *recent_local, contact.last_name.value_or("")));
            server.update_contact(contact);
        }
        if (step.b % 3 != 0) {
            const auto content = new_content(Actor::Colleague);
            recent_remote = server.add_file(
                {"filed.pdf", {std::nullopt, owner->contact_id, std::nullopt}, content});
            ledger.saved(content, Actor::Colleague, static_cast<int>(index), recent_remote);
        }
        run_step_unguarded(index, {StepKind::Sync, 0, 0, 0});
    }

    // A colleague adds a file under a name the folder of a tracked file already uses; it comes
    // down as "name (2).ext". Both sides then change both namesakes and "keep_both" settles the
    // two conflicts in one cycle; the user goes on in one of the copies it made.
    void run_namesakes_kept_both(std::size_t index, const Step& step) {
        const auto files = local_file_list();
        std::optional<database::SyncStateRecord> row;
        for (std::size_t i = 0; !row && i < files.size(); ++i) {
            row = row_at(files[(step.a + i) % files.size()]);
        }
        const auto file = row ? server.file(row->id) : std::nullopt;
        if (!file || file->deleted) {
            return;
        }
        const auto content = new_content(Actor::Colleague);
        const auto twin = server.add_file(
            {file->name, {file->folder_id, file->contact_id, file->company_id}, content});
        ledger.saved(content, Actor::Colleague, static_cast<int>(index), twin);
        trace.push_back(
            fmt::format("{}: remote namesake of {} ({}) {}", index, file->name, twin, content));
        run_step_unguarded(index, {StepKind::Sync, 0, 0, 0});
        const auto twin_row = row_of(twin);
        if (!twin_row || !twin_row->local_path || !fs::exists(drive / *twin_row->local_path)) {
            return;
        }
        recent_local = twin_row->local_path;
        recent_local_id = twin;
        recent_remote = twin;
        const auto before = local_file_list();
        // The race edits the recent file and its namesake on both sides, under "keep_both"; the
        // user edits again before or after the cycle that settles them.
        run_conflict_race(index, {StepKind::ConflictRace, 0, 2 + step.b % 2, 3});
        std::vector<std::string> copies;
        for (const auto& rel : local_file_list()) {
            if (!std::binary_search(before.begin(), before.end(), rel) &&
                rel.find(" (conflict ") != std::string::npos) {
                copies.push_back(rel);
            }
        }
        if (copies.empty()) {
            return;
        }
        user_saves(index, copies[step.c % copies.size()], false);
        run_step_unguarded(index, {StepKind::Sync, 0, 0, 0});
    }

    // The row of the contact's or company's folder that holds the user's last file.
    std::optional<database::SyncStateRecord> owner_of_recent_local() {
        if (!recent_local) {
            return std::nullopt;
        }
        const auto parts = path_components(*recent_local);
        if (parts.size() < 3 || (parts[0] != "Contacts" && parts[0] != "Companies")) {
            return std::nullopt;
        }
        return row_at(std::string(parts[0]) + "/" + std::string(parts[1]));
    }

    void remember_row_of(const std::string& rel) {
        if (auto row = row_at(rel)) {
            recent_local_id = row->id;
        }
    }

    // Another tracked file in the folder of `rel` whose service name is that of `id`: its local
    // path and id.
    std::optional<std::pair<std::string, std::string>> namesake_of(const std::string& rel,
                                                                   const std::string& id) {
        const auto file = server.file(id);
        if (!file) {
            return std::nullopt;
        }
        for (const auto& other : local_file_list()) {
            const auto row = row_at(other);
            if (other != rel && fs::path(other).parent_path() == fs::path(rel).parent_path() &&
                row && row->id != id) {
                if (auto twin = server.file(row->id); twin && twin->name == file->name) {
                    return std::pair{other, row->id};
                }
            }
        }
        return std::nullopt;
    }

    // Both sides change one synced file, under the conflict setting `c` picks. The user also
    // deletes, edits or renames the file, either before the sync (a change queued behind the
    // local edit when the conflict is decided) or after it (while an "ask" conflict waits), and
    // then answers what waits (`c` picks the answer, as the answer step does).
    void run_conflict_race(std::size_t index, const Step& step) {
        // The picked file (now and then the colleague's last one), or the next one the store
        // tracks.
        const auto files = local_file_list();
        std::optional<std::string> rel = pick_local_file(step.a);
        if (const auto last = recent_remote ? row_of(*recent_remote) : std::nullopt;
            step.a % 4 == 3 && last && last->local_path &&
            fs::is_regular_file(drive / *last->local_path)) {
            rel = last->local_path;
        }
        auto row = rel ? row_at(*rel) : std::nullopt;
        for (std::size_t i = 0; !row && i < files.size(); ++i) {
            rel = files[(step.a + i) % files.size()];
            row = row_at(*rel);
        }
        if (!row) {
            return;
        }
        recent_local = rel;
        recent_local_id = row->id;
        recent_remote = row->id;
        static const std::array kLater{StepKind::LocalDelete, StepKind::LocalEdit,
                                       StepKind::LocalRename};
        const auto later = kLater[(step.b / 2) % kLater.size()];
        const bool before_sync = step.b % 2 == 0;
        const auto even = [](std::uint32_t n) { return n & ~1u; }; // picks the recent file
        trace.push_back(fmt::format("{}: conflict race on {} under {}: {} {} the sync", index, *rel,
                                    kSettings[step.c % kSettings.size()], step_name(later),
                                    before_sync ? "before" : "after"));
        // Its namesake in the same folder, if the service holds one, is changed on both sides
        // too: two conflicts of one name decided together.
        if (const auto twin = namesake_of(*rel, row->id)) {
            recent_local = twin->first;
            recent_remote = twin->second;
            run_step_unguarded(index, {StepKind::LocalEdit, even(step.a), step.b, step.c});
            run_step_unguarded(index, {StepKind::RemoteEdit, even(step.b), step.b, step.c});
            recent_local = rel;
            recent_remote = row->id;
        }
        run_step_unguarded(index, {StepKind::LocalEdit, even(step.a), step.b, step.c});
        run_step_unguarded(index, {StepKind::RemoteEdit, even(step.b), step.b, step.c});
        run_step_unguarded(index, {StepKind::SetConflictSetting, step.c, 0, 0});
        if (before_sync) {
            run_step_unguarded(index, {later, 0, step.b, step.c / 4});
        }
        run_step_unguarded(index, {StepKind::Sync, 0, 0, 0});
        if (!before_sync) {
            const auto waiting = engine->pending_conflicts();
            if (later == StepKind::LocalDelete &&
                std::any_of(waiting.begin(), waiting.end(),
                            [&](const auto& conflict) { return conflict.file_id == row->id; })) {
                excuses.contested_deletes.emplace(row->id,
                                                  index); // deleted while the conflict waits
            }
            run_step_unguarded(index, {later, 0, step.b, step.c / 4});
        }
        settle();
        answer_conflicts(step.c / 4, false);
    }

    // The files below folder `rel` move with it: their rows' ids may go (a move may reach the
    // service as deletes and adds) and their bytes may be sent again.
    void folder_moves_away(const std::string& rel) {
        for (const auto& row : rows_below(rel)) {
            excuses.deleted_ids.insert(row);
        }
        for (const auto& file : local_file_list()) {
            if (file.starts_with(rel + "/")) {
                excuses.moved_contents.insert(disk_content(file));
            }
        }
    }

    std::vector<std::string> rows_below(const std::string& rel) {
        std::vector<std::string> ids;
        if (auto rows = db->list_sync_states_under_path(rel + "/")) {
            for (const auto& row : *rows) {
                ids.push_back(row.id);
            }
        }
        return ids;
    }

    void answer_conflicts(std::uint32_t choice, bool twice) {
        for (const auto& conflict : engine->pending_conflicts()) {
            const auto resolution = static_cast<Resolution>((choice++) % 4);
            if (resolution == Resolution::KeepLocal) {
                if (auto f = server.file(conflict.file_id)) {
                    ledger.given_up(f->content);
                }
                excuses.contested_deletes.erase(conflict.file_id);
            } else if (resolution == Resolution::KeepRemote) {
                // The engine gives up the file where its row stands now: the user may have
                // renamed it, or a colleague its folder, since the conflict was listed.
                std::string rel = conflict.local_path;
                if (auto row = db->get_sync_state(conflict.file_id);
                    row && *row && (*row)->local_path) {
                    rel = *(*row)->local_path;
                }
                if (!rel.empty()) {
                    ledger.given_up(disk_content(rel));
                }
            }
            trace.push_back(fmt::format("answer {} for {} ({})", static_cast<int>(resolution),
                                        conflict.file_id, conflict.local_path));
            (void)engine->resolve_conflict(conflict.file_id, resolution);
            if (twice) {
                (void)engine->resolve_conflict(conflict.file_id, resolution);
            }
        }
    }

    // A cycle with one request held; the `inner` steps land meanwhile (with a command beside
    // it first, when asked); then the request is let go.
    void run_held(const Step& step, std::size_t first_inner, const std::vector<Step>& history) {
        const auto& pattern = step.kind == StepKind::CommandBesideSync
                                  ? kHoldPatterns[1]
                                  : kHoldPatterns[step.a % kHoldPatterns.size()];
        standin::Fault hold;
        hold.path_pattern = pattern;
        hold.delay = 30s;
        hold.times = 2;
        if (step.kind == StepKind::SyncWithHeldRequest && pattern == kHoldPatterns[1] &&
            step.c % 2 == 1) {
            hold.skip = 1; // one download lands, the next is held: its file is there, unrecorded
        }
        settle(); // the watcher has queued what the steps before did
        const auto hold_id = server.add_fault(hold);
        cycle_started(static_cast<int>(first_inner) - 1);
        const auto seen = server.requests("", pattern).size();
        auto running = engine;
        // When the cycle has no such request, the steps land while it runs anyway: once it
        // has ended, or after three seconds.
        std::atomic<bool> ended = false;
        std::thread cycle([running, &ended] {
            (void)running->run_sync();
            ended = true;
        });
        bool caught = false;
        for (int waited = 0; !caught && !ended && waited < 3000; waited += 20) {
            caught = server.wait_for_requests("", pattern, seen + 1, 20ms);
        }
        if (caught && (pattern == kHoldPatterns[3] || pattern == kHoldPatterns[4])) {
            // The user goes on with the file whose bytes are on their way.
            if (const auto sent = server.requests("PUT", "^/storage/uploads/"); !sent.empty()) {
                for (const auto& [rel, bytes] : drive_files()) {
                    if (bytes == sent.back().body) {
                        recent_local = rel;
                        break;
                    }
                }
            }
        }
        std::thread command;
        if (step.kind == StepKind::CommandBesideSync) {
            if (auto f = pick_remote_file(step.c)) {
                static const std::vector<std::string> names{
                    "download_file", "pin_file",  "trigger_sync",
                    "open_file",     "lock_file", "unlock_file"};
                const auto& name = names[step.c % names.size()];
                auto state = app_state();
                command = std::thread([state, name, id = f->id] {
                    CommandCaller caller{state};
                    (void)caller.call(name, {{"fileId", id}});
                });
                std::this_thread::sleep_for(300ms);
            }
        }
        for (std::size_t i = first_inner; i < first_inner + step.b && i < history.size(); ++i) {
            if (!skipped(i) && !holds(history[i].kind)) {
                run_step(i, history[i]);
            }
        }
        settle_watcher();
        server.remove_fault(hold_id);
        cycle.join();
        if (command.joinable()) {
            command.join();
        }
        settle();
    }
    // Whether an upload confirmation of service file `id` was sent and is held, unanswered.
    bool confirmation_waiting(const std::string& id) const {
        const auto held = server.requests("POST", "/files/" + id + "/confirm-upload$");
        return std::any_of(held.begin(), held.end(),
                           [](const auto& r) { return r.fault && r.status == -1; });
    }
    static bool holds(StepKind kind) {
        return kind == StepKind::SyncWithHeldRequest || kind == StepKind::CommandBesideSync ||
               kind == StepKind::AppClosed || kind == StepKind::AppClosedLong ||
               kind == StepKind::Crash ||
               kind == StepKind::StoreWriteFails;
    }

    // The app quits; the `inner` steps happen while nothing watches the Drive; it starts again.
    void run_closed(const Step& step, std::size_t first_inner, const std::vector<Step>& history) {
        stop_engine();
        // The store is only read meanwhile (to know which files were tracked).
        if (auto opened = database::open_database(base / "vantel.db")) {
            db = *opened;
        }
        for (std::size_t i = first_inner; i < first_inner + step.b && i < history.size(); ++i) {
            if (!skipped(i) && !holds(history[i].kind) && !needs_engine(history[i].kind)) {
                run_step(i, history[i]);
            }
        }
        db.reset();
        if (step.kind == StepKind::AppClosedLong) {
            tokens_expire_while_closed(step);
            return;
        }
        start_engine();
        settle();
    }

    // Closed for days: the access token expired, and half the time the refresh token too. With
    // the refresh token the first request renews the session; without it every cycle meets a
    // 401 until the user signs in again.
    void tokens_expire_while_closed(const Step& step) {
        const auto session = server.issue_tokens(me);
        tokens = session.access_token;
        const bool refresh_expired = step.c % 2 == 0;
        server.expire_all_access_tokens();
        if (refresh_expired) {
            server.expire_refresh_tokens();
        }
        start_engine();
        api->set_refresh_token(session.refresh_token);
        const auto from = request_mark();
        for (std::uint32_t i = 0; i < (refresh_expired ? 2 + step.a % 4 : 1); ++i) {
            auto result = sync();
            trace.push_back(fmt::format("after days closed: {}",
                                        result ? "a cycle ran" : result.error().to_string()));
        }
        if (refresh_expired) {
            const auto again = server.issue_tokens(me);
            api->set_access_token(again.access_token);
            api->set_refresh_token(again.refresh_token);
            trace.push_back("signed in again");
        }
        tokens = api->access_token().value_or(tokens);
        disrupted_since(from);
        (void)sync();
        tokens = api->access_token().value_or(tokens);
    }
    static bool needs_engine(StepKind kind) {
        return kind == StepKind::Sync || kind == StepKind::AnswerConflicts ||
               kind == StepKind::SetConflictSetting || kind == StepKind::FailNthCall ||
               kind == StepKind::ServerErrorBurst || kind == StepKind::SlowBodies ||
               kind == StepKind::ServiceReset || kind == StepKind::LocalTopFolderRemoved ||
               kind == StepKind::ConflictRace || kind == StepKind::UploadUnderRenamedOwner ||
               kind == StepKind::NamesakesKeptBoth || kind == StepKind::SignOutIn ||
               kind == StepKind::DriveMove || kind == StepKind::FullDisk ||
               kind == StepKind::SlowSave;
    }
    // The watcher's task hears what the inner steps did (the clock steps past its windows).
    void settle_watcher() {
        for (int i = 0; i < 4; ++i) {
            clock->advance(30s);
            idle_passes->wait_for(idle_passes->count() + 2, 1000ms);
        }
    }

    // The state the commands run on: the engine of now, one set of lock and monitor tasks for
    // the whole history, and the app's data folder (a sign-out recovers unsent work there).
    std::shared_ptr<lib::AppState> app_state() {
        commands_state->db = db;
        commands_state->api_client = api;
        commands_state->sync_engine = engine;
        commands_state->app_data_dir = base / "app-data";
        return commands_state;
    }
    // The same for a command that ends the session, which stops the app's scheduler and watcher
    // too: here an idle scheduler and an empty slot (the step stops the harness's watcher).
    std::shared_ptr<lib::AppState> session_state() {
        const auto shared = app_state();
        auto state = std::make_shared<lib::AppState>();
        state->db = db;
        state->api_client = api;
        state->sync_engine = engine;
        state->app_data_dir = shared->app_data_dir;
        state->lock_keepalives = shared->lock_keepalives;
        state->file_monitors = shared->file_monitors;
        state->scheduler = std::make_shared<SyncScheduler>(engine, 5);
        state->drive_watcher = std::make_shared<DriveWatcher>(drive.string(), db);
        return state;
    }

    bool skipped(std::size_t index) const { return dropped.contains(index); }
    // The number of the last request the service logged (0: none yet).
    std::uint64_t request_mark() const {
        const auto list = server.requests();
        return list.empty() ? 0 : list.back().seq;
    }
    // The engine lost what it was doing between request `from` and now.
    void disrupted_since(std::uint64_t from) {
        excuses.disruptions.emplace_back(from, request_mark());
    }
    void cycle_started(int step) { last_cycle = step; }

    void run_history(const std::vector<Step>& history) {
        for (std::size_t i = 0; i < history.size(); ++i) {
            if (skipped(i)) {
                continue;
            }
            const auto& step = history[i];
            if (step.kind == StepKind::AppClosed || step.kind == StepKind::AppClosedLong) {
                run_closed(step, i + 1, history);
                i += step.b;
                continue;
            }
            if (step.kind == StepKind::SyncWithHeldRequest ||
                step.kind == StepKind::CommandBesideSync) {
                run_held(step, i + 1, history);
                i += step.b;
                continue;
            }
            run_step(i, step);
        }
    }

    // ---- settling and the invariants ---------------------------------------------------------
    // Syncs until a cycle is quiet; conflicts still waiting are answered "keep_both" (nothing
    // given up). A file held by an earlier "skip" is offered again after a restart.
    bool settle_all(int limit) {
        server.clear_faults();
        bool restarted = false;
        for (int i = 0; i < limit; ++i) {
            auto result = sync();
            settle_log.push_back(result
                                     ? fmt::format("pulled {} pushed {} queued {}", result->pulled,
                                                   result->pushed, pending().size())
                                     : "failed: " + result.error().to_string());
            const auto conflicts = engine->pending_conflicts();
            for (const auto& conflict : conflicts) {
                (void)engine->resolve_conflict(conflict.file_id, Resolution::KeepBoth);
            }
            if (!result || result->pulled || result->pushed || !pending().empty() ||
                !conflicts.empty()) {
                continue;
            }
            auto held = db->list_sync_states_by_status("conflict");
            if (held && !held->empty() && !restarted) {
                restart_engine();
                restarted = true;
                continue;
            }
            return true;
        }
        return false;
    }

    void fail(int invariant, const std::string& what) {
        static const char* names[] = {"",
                                      "no version lost",
                                      "convergence",
                                      "only the Drive is written",
                                      "termination",
                                      "no double work",
                                      "the store agrees with the disk"};
        failures.insert(invariant);
        ADD_FAILURE() << "invariant " << invariant << " (" << names[invariant] << "): " << what;
    }

    void check_no_version_lost() {
        std::set<std::string> present;
        for (const auto& [rel, bytes] : drive_files()) {
            // The engine's own leftovers (a part file, a copy set aside) keep nothing: the user
            // does not see them and the next start removes them.
            if (!is_engine_leftover(fs::path(rel).filename().string())) {
                present.insert(bytes);
            }
        }
        for (const auto& f : server.files()) {
            present.insert(f.content);
        }
        // What a sign-out recovered is the user's to see in the app's data folder.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(base / "app-data" / "recovered", ec);
             !ec && it != fs::end(it); it.increment(ec)) {
            if (it->is_regular_file(ec)) {
                present.insert(read(it->path()));
            }
        }
        for (const auto& content : ledger.owed()) {
            if (!present.contains(content)) {
                fail(1, "lost: " + content);
            }
        }
        const auto owed = ledger.owed();
        const std::set<std::string> still_owed(owed.begin(), owed.end());
        for (const auto& f : server.files(true)) {
            // The copy an upload left under the old name of a file moved before it had a row
            // goes with the move, once the moved file holds those bytes or a later save of the
            // user's replaced them.
            const bool moved_away =
                excuses.moved_unrecorded.contains(f.content) &&
                (present.contains(f.content) || !still_owed.contains(f.content));
            if (f.deleted && !excuses.deleted_ids.contains(f.id) &&
                !excuses.deleted_contents.contains(f.content) && !moved_away) {
                fail(1, "deleted on the service unasked: " + f.name + " (" + f.id + ")");
            }
            // A local delete that a colleague's later edit contested goes only where the local
            // side won ("keep_local"); else the file keeps its place and id on the service.
            const auto contested = excuses.contested_deletes.find(f.id);
            if (f.deleted && contested != excuses.contested_deletes.end() &&
                !ledger.local_side_may_win_after(contested->second)) {
                fail(1, "a local delete contested by a colleague's edit reached the service: " +
                            f.name + " (" + f.id + ")");
            }
        }
    }

    void check_convergence() {
        TreeView view;
        view.files = server.files();
        view.folders = server.folders();
        for (auto rows :
             {db->list_file_states(), db->list_folder_states(), db->list_category_states()}) {
            if (!rows) {
                fail(2, "the store cannot be read: " + rows.error().to_string());
                return;
            }
            view.rows.insert(view.rows.end(), rows->begin(), rows->end());
        }
        for (const auto& company : server.companies()) {
            excuses.company_names[company.id].insert(company.name);
        }
        for (const auto& [id, names] : excuses.company_names) {
            for (const auto& name : names) {
                view.company_folders[id].insert("Companies/" + sanitize_name(name));
            }
        }
        view.local_files = drive_files();
        view.local_folders = removable_folders();
        for (const auto& what : compare_trees(view)) {
            fail(2, what);
        }
    }

    void check_only_the_drive_written() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            const auto rel = fs::relative(it->path(), base).generic_string();
            if (rel == fs::relative(drive, base).generic_string()) {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file(ec) || rel.starts_with("vantel.db") ||
                rel.starts_with("offline_queue") || rel.starts_with("app-data/recovered/")) {
                continue;
            }
            if (rel != "outside/keep.txt" || read(it->path()) != "not the Drive's") {
                fail(3, "written outside the Drive: " + rel);
            }
        }
        if (!fs::exists(base / "outside" / "keep.txt")) {
            fail(3, "a file outside the Drive is gone");
        }
    }

    void check_termination(bool settled) {
        if (!settled) {
            fail(4, "no quiet cycle within the bound");
            return;
        }
        const auto activity_before = activity_count();
        auto again = sync();
        if (!again) {
            fail(4, "a cycle after settling failed: " + again.error().to_string());
        } else if (again->pulled || again->pushed) {
            fail(4, fmt::format("a cycle after settling still pulled {} and pushed {}",
                                again->pulled, again->pushed));
        }
        if (activity_count() != activity_before) {
            fail(4, "the activity history grows after settling");
        }
        if (auto unsent = db->count_pending_changes(); !unsent || *unsent > 0) {
            fail(4, unsent ? fmt::format("{} changes not sent (pending, processing or failed)",
                                         *unsent)
                           : "the queue cannot be read: " + unsent.error().to_string());
        }
        for (auto rows : {db->list_file_states(), db->list_folder_states()}) {
            for (const auto& row : rows ? *rows : std::vector<database::SyncStateRecord>{}) {
                if (row.sync_status != "synced") {
                    fail(4, fmt::format("{} is left {}", row.local_path.value_or(row.id),
                                        row.sync_status));
                }
            }
        }
        check_sync_position();
    }
    // The stored position has reached every change the service made (the change feed has
    // nothing the engine did not see).
    void check_sync_position() {
        const auto stored = db->get_setting(database::setting_keys::kLastSyncedAt);
        const auto position = stored && *stored ? utils::parse_timestamp(**stored) : std::nullopt;
        if (!position) {
            fail(4, "no sync position after settling");
            return;
        }
        const auto ms = [](auto t) {
            return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
        };
        std::optional<std::string> latest;
        for (const auto& f : server.files(true)) {
            if (ms(f.updated_at) > ms(*position)) {
                latest = f.name + " (" + f.id + ")";
            }
        }
        for (const auto& f : server.folders(true)) {
            if (ms(f.updated_at) > ms(*position)) {
                latest = "folder " + f.name + " (" + f.id + ")";
            }
        }
        if (latest) {
            fail(4, fmt::format("the sync position {} is behind the service's change of {}",
                                **stored, *latest));
        }
    }
    std::size_t activity_count() {
        auto list = db->list_recent_activity(1000000);
        return list ? list->size() : 0;
    }

    void check_no_double_work() {
        const auto requests = server.requests();
        for (const auto& what : repeated_uploads(requests, excuses)) {
            fail(5, what);
        }
        const auto excused = [&](std::uint64_t first, std::uint64_t repeat) {
            return excuses.disrupted_between(requests, first, repeat);
        };
        for (const auto& what : repeated_downloads(requests, server.reported_files(), excused)) {
            fail(5, what);
        }
    }

    void check_store_agrees_with_disk() {
        auto rows = db->list_file_states();
        if (!rows) {
            fail(6, "the store cannot be read: " + rows.error().to_string());
            return;
        }
        for (const auto& row : *rows) {
            if (row.sync_status != "synced" || !row.is_downloaded || !row.local_path) {
                continue;
            }
            const auto path = drive / *row.local_path;
            std::error_code ec;
            const auto size = fs::file_size(path, ec);
            const auto remote = server.file(row.id);
            if (ec) {
                fail(6, "a synced row's file is missing: " + *row.local_path);
            } else if (row.size && static_cast<std::int64_t>(size) != *row.size) {
                fail(6, fmt::format("a synced row's size {} differs from the file's {}: {}",
                                    *row.size, size, *row.local_path));
            } else if (remote && !remote->deleted && read(path) != remote->content) {
                fail(6, "a synced row's file holds other bytes than the service's version: " +
                            *row.local_path);
            }
        }
    }

    std::uint64_t seed = 0;
    std::set<std::size_t> dropped;
    std::vector<std::string> contacts;
    std::vector<std::string> companies;
    std::vector<std::string> general_folders;
    std::vector<standin::Placement> placements;
    VersionLedger ledger;
    int writes = 0;
    std::optional<std::string> recent_local;
    std::optional<std::string> recent_remote;
    std::optional<std::string> recent_local_id;   // the service file of the user's last step
    std::set<std::string> seen_local;             // the local files after the step before
    std::set<std::string> deleted_locally;        // service files the user deleted on disk
    std::map<std::string, int> colleague_edit_at; // the step of each file's last remote edit
    int last_cycle = -1;                          // the step that started the last cycle
    std::vector<std::string> trace; // what the local steps did, for the failure report
    std::vector<std::string> settle_log;
    Excuses excuses;
    std::set<int> failures;
    std::shared_ptr<lib::AppState> commands_state = std::make_shared<lib::AppState>();
};

TEST_F(Simulation, History) {
    const auto seed_value = env_number("VANTEL_SIM_SEED");
    if (!seed_value) {
        GTEST_SKIP() << "VANTEL_SIM_SEED not set (scripts/simulate runs seeds)";
    }
    seed = *seed_value;
    const auto length = env_number("VANTEL_SIM_STEPS").value_or(24);
    const auto latency_ms = env_number("VANTEL_SIM_LATENCY_MS").value_or(0);
    server.set_latency(std::chrono::milliseconds(latency_ms));
    const auto history = generate_history(seed, length);
    dropped = dropped_steps(history);

    fs::create_directories(base / "outside");
    std::ofstream(base / "outside" / "keep.txt") << "not the Drive's";
    Rng rng(seed ^ 0x5eedULL);
    seed_service(rng);
    converge(8);
    server.clear_requests();

    run_history(history);
    const bool settled = settle_all(12);
    check_termination(settled);
    check_no_version_lost();
    check_convergence();
    check_only_the_drive_written();
    check_no_double_work();
    check_store_agrees_with_disk();

    if (!failures.empty()) {
        std::string list;
        for (int f : failures) {
            list += (list.empty() ? "" : ",") + std::to_string(f);
        }
        std::cout << "SIMULATION-FAILED seed=" << seed << " invariants=" << list << "\n"
                  << "replay: scripts/simulate --seed " << seed
                  << (length != 24 ? " --steps " + std::to_string(length) : "")
                  << (latency_ms != 0 ? " --latency " + std::to_string(latency_ms) : "") << "\n"
                  << "history:\n";
        std::set<std::string> kinds;
        for (std::size_t i = 0; i < history.size(); ++i) {
            std::cout << "  " << i << (dropped.contains(i) ? " (dropped) " : " ")
                      << describe(history[i]) << "\n";
            if (!dropped.contains(i)) {
                kinds.insert(step_name(history[i].kind));
            }
        }
        std::cout << "trace:\n";
        for (const auto& line : trace) {
            std::cout << "  " << line << "\n";
        }
        std::cout << "settling cycles:\n";
        for (const auto& line : settle_log) {
            std::cout << "  " << line << "\n";
        }
        std::cout << "changes sent:\n";
        for (const auto& r : server.requests()) {
            if (r.method != "GET" && (r.path.starts_with("/v2/desktop/files") ||
                                      r.path.starts_with("/v2/desktop/folders"))) {
                std::cout << "  " << r.method << " " << r.path << " -> " << r.status << "\n";
            }
        }
        if (std::getenv("VANTEL_SIM_DUMP")) {
            for (const auto& r : server.requests()) {
                std::cout << "  request " << r.seq << ": " << r.method << " " << r.path << " -> "
                          << r.status << "\n";
            }
        }
        std::cout << "SIMULATION-KINDS";
        for (const auto& kind : kinds) {
            std::cout << " " << kind;
        }
        std::cout << "\n";
    }
}

} // namespace
} // namespace vantel::sync::harness
