#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A random history for the sync simulation: a list of steps drawn from one seed. A step names
// its targets by numbers (the k-th local file, the k-th folder, ...) that the simulation reduces
// modulo what exists when the step runs, so a history stays meaningful whatever the engine did
// before it, and a step can be dropped from a history (shrinking) without breaking the rest.
namespace vantel::sync::simulation {

enum class StepKind {
    // the user, in the Drive folder
    LocalCreate,
    LocalEdit,
    LocalDelete,
    LocalRename,
    LocalMove,
    LocalFolderDelete,
    LocalFolderRename,
    LocalTopFolderRemoved, // General as a whole, or the Drive root
    // a colleague, on the service
    RemoteAdd,
    RemoteEdit,
    RemoteDelete,
    RemoteRename,
    RemoteMove,
    RemoteFolderRename,
    ContactRename,
    CompanyRename,
    // the user's choices
    SetConflictSetting,
    AnswerConflicts,
    // the engine
    Sync,
    SyncWithHeldRequest, // the next `b` steps land while one request of the cycle is held
    CommandBesideSync,   // download_file / pin_file / trigger_sync while a request is held
    FailNthCall,
    ServerErrorBurst,
    SlowBodies,
    Crash,     // no answer from the n-th call on, then a restart from store and disk
    AppClosed, // the next `b` steps land while the app is not running
    StoreWriteFails,
    ServiceReset,
    // both sides change one file, a sync leaves the conflict waiting, the user deletes, edits or
    // renames the file, then answers
    ConflictRace,
    // the user saves a new file in a contact's folder and, before its upload goes, a colleague
    // renames that contact (and now and then files something under it)
    UploadUnderRenamedOwner,
    // a colleague adds a file of a name its folder already holds (it comes down as "name (2)"),
    // both sides change the two namesakes, "keep_both" settles them together, and the user goes
    // on working in a copy it made
    NamesakesKeptBoth,
    // what users do every day (everyday_steps.hpp)
    SafeSave,             // an editor writes a temporary file and renames it over the document
    PastFileTime,         // a save whose file time lies days back (unzip, cp -p)
    LocalCopy,            // the same bytes in a second file
    LocalFolderCreate,    // a new folder, now and then with a file in it
    ManyFiles,            // a folder of many new files at once
    LocalFolderMove,      // a folder moved under another parent
    ChmodTree,            // chmod -R on a folder
    FileReplacedByFolder, // a file deleted and a folder of its name made in its place
    Links,                // links in the Drive to a file and a folder outside it, and inside it
    RemoteFolderCreate,   // a colleague makes a folder
    RemoteFolderDelete,   // a colleague deletes a folder with what it holds
    ClockStep,            // the clocks jump an hour ahead
    // the session and the machine (session_steps.hpp)
    AppClosedLong,      // closed for days: the tokens expire while `b` steps land; 401s, sign-in
    SignOutIn,          // the user signs out (the local copy is wiped) and in again
    DriveMove,          // the Drive folder moved elsewhere while a cycle runs
    FullDisk,           // a colleague edits; a cycle in which no write may pass a few bytes
    BigFile,            // a file of megabytes, saved here or by a colleague
    SlowSave,           // a file written in pieces while a cycle runs
    OwnerFolderRename,  // the user renames General or a contact's or company's folder
    OwnerRemovesAll,    // the owner's rm -rf of the Drive, which stops at the protected folders
    Count
};

struct Step {
    StepKind kind = StepKind::Sync;
    std::uint32_t a = 0; // target (file, folder, placement, setting, ...)
    std::uint32_t b = 0; // second target or count
    std::uint32_t c = 0; // a name from the pool, a content shape, ...
};

std::string step_name(StepKind kind);
std::string describe(const Step& step);

// `length` steps drawn from `seed` (the same seed gives the same history on every machine).
std::vector<Step> generate_history(std::uint64_t seed, std::size_t length);

// Names the simulation gives files and folders: case twins, NFC and NFD spellings, a long name,
// names that clean to the same local name, and a few a hostile service might send.
const std::vector<std::string>& local_name_pool();
const std::vector<std::string>& remote_name_pool();

// A small deterministic generator (splitmix64): the same numbers with every standard library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) {
        return n == 0 ? 0 : static_cast<std::uint32_t>(next() % n);
    }
    bool chance(std::uint32_t percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

} // namespace vantel::sync::simulation
