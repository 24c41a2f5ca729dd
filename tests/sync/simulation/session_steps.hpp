#pragma once

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "integration/commands/command_caller.hpp"
#include "sync/simulation/sim_history.hpp"
#include "sync/simulation/user_writes.hpp"
#include "sync/simulation/version_ledger.hpp"

// The steps around the user's session and the machine: the app closed for days (its tokens
// expire), sign-out and sign-in, a Drive move beside a cycle, a full disk, big files and slow
// saves, renames of the folders the app made, the owner's rm -rf. `Sim` is the simulation.
namespace vantel::sync::simulation {

// While alive, no write of this process may reach past byte `bytes` of a file (RLIMIT_FSIZE):
// it fails with EFBIG instead of raising SIGXFSZ. The store, the downloads and every other write
// meet it as they would meet a full disk; nothing else in the process writes files meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = std::min(bytes, saved_.rlim_max);
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
};

// rm -rf by the Drive's owner: every entry the owner may remove goes; an entry of a folder
// without write permission for its owner stays (as the kernel refuses it to anyone but root,
// the same is done here when running as root), and so do the folders above it.
inline void remove_as_owner(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    struct stat parent {};
    if (::stat(path.parent_path().c_str(), &parent) != 0 || (parent.st_mode & S_IWUSR) == 0) {
        if (fs::is_directory(fs::symlink_status(path, ec))) {
            for (const auto& entry : fs::directory_iterator(path, ec)) {
                remove_as_owner(entry.path());
            }
        }
        return;
    }
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(path, ec)) {
            entries.push_back(entry.path());
        }
        for (const auto& entry : entries) {
            remove_as_owner(entry);
        }
        ::rmdir(path.c_str());
        return;
    }
    ::unlink(path.c_str());
}

// Runs `step` when it is one of these; false when it is another kind (AppClosedLong is run by
// the history with the steps that land while the app is closed).
template <class Sim> bool run_session_step(Sim& sim, std::size_t index, const Step& step) {
    namespace fs = std::filesystem;
    using namespace std::chrono_literals;
    std::error_code ec;
    switch (step.kind) {
    case StepKind::SignOutIn: {
        sim.cycle_started(static_cast<int>(index));
        sim.settle();
        const auto from = sim.request_mark();
        // The session's services stop with it, the watcher first.
        stop_watching(*sim.slot);
        sim.trace.push_back(fmt::format("{}: sign-out", index));
        commands::testing::CommandCaller caller{sim.session_state()};
        if (const auto answer = caller.call("signout"); answer.error) {
            sim.trace.push_back("  sign-out answered: " + *answer.error);
        }
        // Signed in again: a new session, a new start on what the wipe left.
        sim.tokens = sim.server.issue_tokens(sim.me).access_token;
        sim.restart_engine();
        sim.disrupted_since(from);
        sim.trace.push_back(fmt::format("{}: signed in again", index));
        (void)sim.sync();
        return true;
    }
    case StepKind::DriveMove: {
        sim.settle();
        sim.cycle_started(static_cast<int>(index));
        const auto target = sim.base / fmt::format("moved {}", index) / "Vantel Drive";
        // A cycle slow to hear from the service runs when the move starts; the move waits.
        standin::Fault slow;
        slow.path_pattern = ".";
        slow.delay = std::chrono::milliseconds(100 + step.b % 400);
        sim.server.add_fault(slow.nth_call(1 + static_cast<int>(step.a % 6)));
        std::atomic<bool> ended = false;
        std::thread cycle([running = sim.engine, &ended] {
            (void)running->run_sync();
            ended = true;
        });
        for (int waited = 0; !sim.engine->is_running() && !ended && waited < 1000; waited += 5) {
            std::this_thread::sleep_for(5ms);
        }
        stop_watching(*sim.slot);
        commands::testing::CommandCaller caller{sim.app_state()};
        const auto answer = caller.call("set_drive_folder", {{"path", target.string()}});
        cycle.join();
        sim.server.clear_faults();
        sim.trace.push_back(fmt::format("{}: the Drive moved to {}: {}", index, target.string(),
                                        answer.error.value_or("done")));
        if (!answer.error) {
            sim.drive = target;
            sim.slot->set_drive_path(target.string());
        }
        sim.start_watching();
        sim.settle();
        return true;
    }
    case StepKind::FullDisk: {
        // A colleague's version waits to come down (and what the user saved, to go up).
        sim.run_step_unguarded(index, {StepKind::RemoteEdit, step.b, step.c, step.c});
        sim.cycle_started(static_cast<int>(index));
        sim.settle();
        const auto from = sim.request_mark();
        static constexpr rlim_t kRoom[] = {0, 16, 4096};
        const auto room = kRoom[step.a % 3];
        sim.trace.push_back(fmt::format("{}: a cycle on a full disk (files stop at {} bytes)",
                                        index, room));
        {
            const FileSizeLimit full(room);
            (void)sim.engine->run_sync();
        }
        sim.disrupted_since(from); // store writes failed
        sim.settle();
        return true;
    }
    case StepKind::BigFile: {
        const auto size = (1 + step.c % 4) << 20;
        if (step.b % 2 == 0) {
            const auto folders = sim.local_folder_list();
            if (folders.empty()) {
                return true;
            }
            sim.user_saves(index,
                           fmt::format("{}/big {}.bin", folders[step.a % folders.size()], index),
                           false, SaveWay::InPlace, size);
            return true;
        }
        const auto content = sim.new_content(Actor::Colleague) + std::string(size, 'c');
        const auto& placement = sim.placements[step.a % sim.placements.size()];
        sim.recent_remote = sim.server.add_file({fmt::format("big {}.bin", index), placement,
                                                 content});
        sim.ledger.saved(content, Actor::Colleague, static_cast<int>(index), sim.recent_remote);
        sim.trace.push_back(
            fmt::format("{}: remote big file ({} bytes) {}", index, size, *sim.recent_remote));
        return true;
    }
    case StepKind::SlowSave: {
        // The editor writes the file in pieces while a cycle runs beside it.
        std::optional<std::string> rel = sim.pick_local_file(step.a);
        if (const auto folders = sim.local_folder_list(); step.b % 3 == 0 && !folders.empty()) {
            rel = fmt::format("{}/slow {}.bin", folders[step.a % folders.size()], index);
        }
        if (!rel) {
            return true;
        }
        sim.settle();
        sim.cycle_started(static_cast<int>(index));
        std::thread cycle([running = sim.engine] { (void)running->run_sync(); });
        sim.user_saves(index, *rel, false, SaveWay::InPieces, (64 + step.c % 960) << 10);
        cycle.join();
        sim.settle();
        return true;
    }
    case StepKind::OwnerFolderRename: {
        std::vector<std::string> owned{"General"};
        for (const auto& rel : sim.local_folder_list()) {
            if ((rel.starts_with("Contacts/") || rel.starts_with("Companies/")) &&
                std::count(rel.begin(), rel.end(), '/') == 1) {
                owned.push_back(rel);
            }
        }
        const auto& rel = owned[step.a % owned.size()];
        const auto to = rel + " renamed";
        if (!fs::is_directory(sim.drive / rel) || fs::exists(sim.drive / to)) {
            return true;
        }
        sim.folder_moves_away(rel);
        fs::rename(sim.drive / rel, sim.drive / to, ec);
        sim.trace.push_back(fmt::format("{}: local rename of {} -> {}: {}", index, rel, to,
                                        ec ? ec.message() : "done"));
        return true;
    }
    case StepKind::OwnerRemovesAll: {
        const auto before = sim.drive_files();
        sim.trace.push_back(fmt::format("{}: rm -rf of the Drive by its owner", index));
        remove_as_owner(sim.drive);
        for (const auto& [rel, bytes] : before) {
            if (!fs::exists(sim.drive / rel)) {
                sim.give_up_file(rel, bytes);
            }
        }
        if (!fs::exists(sim.drive)) { // nothing protected held it (the Drive without its folders)
            fs::create_directories(sim.drive, ec);
        }
        // Many removals at once are a lost local copy until the user says otherwise: what the
        // service holds may come down again.
        sim.settle();
        sim.disrupted_since(sim.request_mark());
        return true;
    }
    default:
        return false;
    }
}

} // namespace vantel::sync::simulation
