/*
 * Turns a seed into a repeatable list of simulation steps and supplies the text the simulation
 * needs to run and report them. One generator is threaded through the whole history: each step
 * first draws its kind by weight, then its three numbers, so every draw depends on the ones before
 * it. The numbers stay raw here and are reduced modulo the available targets only when a step
 * runs. The name pools are indexed the same way, which makes their order and size, like the
 * weights, part of what a seed means.
 */
#include "sync/simulation/sim_history.hpp"

#include <array>
#include <fmt/format.h>

namespace vantel::sync::simulation {
namespace {

// A kind's chance is its weight over the sum of all weights, so the table need not add up to 100.
// The sum is now 148, which gives LocalEdit 12/148, about 8%.
struct Weighted {
    StepKind kind;
    std::uint32_t weight;
};

// How often each step is drawn: edits and syncs most, drastic steps rarely.
constexpr std::array kWeights{
    Weighted{StepKind::LocalCreate, 8},
    Weighted{StepKind::LocalEdit, 12},
    Weighted{StepKind::LocalDelete, 4},
    Weighted{StepKind::LocalRename, 4},
    Weighted{StepKind::LocalMove, 3},
    Weighted{StepKind::LocalFolderDelete, 1},
    Weighted{StepKind::LocalFolderRename, 1},
    Weighted{StepKind::LocalTopFolderRemoved, 1},
    Weighted{StepKind::RemoteAdd, 6},
    Weighted{StepKind::RemoteEdit, 12},
    Weighted{StepKind::RemoteDelete, 3},
    Weighted{StepKind::RemoteRename, 4},
    Weighted{StepKind::RemoteMove, 3},
    Weighted{StepKind::RemoteFolderRename, 1},
    Weighted{StepKind::ContactRename, 2},
    Weighted{StepKind::CompanyRename, 1},
    Weighted{StepKind::SetConflictSetting, 3},
    Weighted{StepKind::AnswerConflicts, 5},
    Weighted{StepKind::Sync, 10},
    Weighted{StepKind::SyncWithHeldRequest, 8},
    Weighted{StepKind::CommandBesideSync, 5},
    Weighted{StepKind::FailNthCall, 2},
    Weighted{StepKind::ServerErrorBurst, 1},
    Weighted{StepKind::SlowBodies, 1},
    Weighted{StepKind::Crash, 2},
    Weighted{StepKind::AppClosed, 2},
    Weighted{StepKind::StoreWriteFails, 1},
    Weighted{StepKind::ServiceReset, 1},
    Weighted{StepKind::ConflictRace, 3},
    Weighted{StepKind::UploadUnderRenamedOwner, 2},
    Weighted{StepKind::NamesakesKeptBoth, 2},
    Weighted{StepKind::SafeSave, 8},
    Weighted{StepKind::PastFileTime, 2},
    Weighted{StepKind::LocalCopy, 3},
    Weighted{StepKind::LocalFolderCreate, 3},
    Weighted{StepKind::ManyFiles, 1},
    Weighted{StepKind::LocalFolderMove, 1},
    Weighted{StepKind::ChmodTree, 1},
    Weighted{StepKind::FileReplacedByFolder, 1},
    Weighted{StepKind::Links, 1},
    Weighted{StepKind::RemoteFolderCreate, 2},
    Weighted{StepKind::RemoteFolderDelete, 1},
    Weighted{StepKind::ClockStep, 1},
    Weighted{StepKind::AppClosedLong, 1},
    Weighted{StepKind::SignOutIn, 1},
    Weighted{StepKind::DriveMove, 1},
    Weighted{StepKind::FullDisk, 1},
    Weighted{StepKind::BigFile, 1},
    Weighted{StepKind::SlowSave, 2},
    Weighted{StepKind::OwnerFolderRename, 1},
    Weighted{StepKind::OwnerRemovesAll, 1},
};

// Walks the table as if the weights were laid end to end and returns the kind whose span holds the
// roll. A roll of 21 passes LocalCreate (21 - 8 = 13) and LocalEdit (13 - 12 = 1), then stops at
// LocalDelete because 1 < 4.
StepKind draw_kind(Rng& rng) {
    std::uint32_t total = 0;
    for (const auto& w : kWeights) {
        total += w.weight;
    }
    auto roll = rng.below(total);
    for (const auto& w : kWeights) {
        if (roll < w.weight) {
            return w.kind;
        }
        roll -= w.weight;
    }
    // Not reached while the roll is below the total; it gives the function a value on every path.
    return StepKind::Sync;
}

} // namespace

std::string step_name(StepKind kind) {
    // Indexed by the enum's value, so the order must match StepKind exactly. These spellings are
    // also what VANTEL_SIM_DROP_KINDS is compared with.
    static const std::array<const char*, static_cast<std::size_t>(StepKind::Count)> names{
        "local-create",
        "local-edit",
        "local-delete",
        "local-rename",
        "local-move",
        "local-folder-delete",
        "local-folder-rename",
        "local-top-folder-removed",
        "remote-add",
        "remote-edit",
        "remote-delete",
        "remote-rename",
        "remote-move",
        "remote-folder-rename",
        "contact-rename",
        "company-rename",
        "set-conflict-setting",
        "answer-conflicts",
        "sync",
        "sync-with-held-request",
        "command-beside-sync",
        "fail-nth-call",
        "server-error-burst",
        "slow-bodies",
        "crash",
        "app-closed",
        "store-write-fails",
        "service-reset",
        "conflict-race",
        "upload-under-renamed-owner",
        "namesakes-kept-both",
        "safe-save",
        "past-file-time",
        "local-copy",
        "local-folder-create",
        "many-files",
        "local-folder-move",
        "chmod-tree",
        "file-replaced-by-folder",
        "links",
        "remote-folder-create",
        "remote-folder-delete",
        "clock-step",
        "app-closed-long",
        "sign-out-in",
        "drive-move",
        "full-disk",
        "big-file",
        "slow-save",
        "owner-folder-rename",
        "owner-removes-all"};
    // The bounds check makes StepKind::Count throw std::out_of_range instead of reading past the
    // table.
    return names.at(static_cast<std::size_t>(kind));
}

std::string describe(const Step& step) {
    return fmt::format("{}({},{},{})", step_name(step.kind), step.a, step.b, step.c);
}

std::vector<Step> generate_history(std::uint64_t seed, std::size_t length) {
    Rng rng(seed);
    std::vector<Step> steps;
    steps.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        Step step;
        step.kind = draw_kind(rng);
        // The shift keeps the upper 31 bits. Separate statements fix the order of the draws, which
        // a single braced or call expression could obscure.
        step.a = static_cast<std::uint32_t>(rng.next() >> 33);
        step.b = static_cast<std::uint32_t>(rng.next() >> 33);
        step.c = static_cast<std::uint32_t>(rng.next() >> 33);
        if (step.kind == StepKind::SyncWithHeldRequest ||
            step.kind == StepKind::CommandBesideSync || step.kind == StepKind::AppClosed ||
            step.kind == StepKind::AppClosedLong) {
            // Replaces the raw draw with 1 to 3, because run_held and run_closed use `b` unreduced
            // as the number of following steps they take over. This costs an extra draw, which
            // shifts the numbers of all later steps.
            step.b = 1 + rng.below(3); // steps landing while the request is held
        }
        steps.push_back(step);
    }
    return steps;
}

const std::vector<std::string>& local_name_pool() {
    // Entries are joined to a folder path with "/", so each must be a single path component.
    static const std::vector<std::string> names{
        "report.pdf",
        "Report.pdf",                   // case twin
        "caf\xc3\xa9.txt",              // NFC
        "cafe\xcc\x81.txt",             // NFD of the same name
        std::string(236, 'l') + ".txt", // 240 bytes
        "a_b.txt",
        "notes.txt",
        "scan (2).pdf",
        "budget.tar.gz",
        "no extension",
    };
    return names;
}

const std::vector<std::string>& remote_name_pool() {
    // Seeding the service also draws from this pool, so a change here alters the starting files as
    // well as later remote adds and renames.
    static const std::vector<std::string> names{
        "report.pdf",
        "REPORT.pdf",
        "caf\xc3\xa9.txt",
        "cafe\xcc\x81.txt",
        std::string(240, 'r') + ".pdf", // longer than a local name may be
        "a:b.txt",                      // cleans to a_b.txt
        "a_b.txt",
        "what?.pdf",
        "../escaped.pdf", // hostile
        "..",
        "sub/dir.pdf",
        " spaced .pdf",
        "memo.pdf",
    };
    return names;
}

} // namespace vantel::sync::simulation
