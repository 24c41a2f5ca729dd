/*
 * Opens a store through a SQLite VFS layered over the default one and checks the error text for
 * three kinds of failed write. filling_vfs() registers the layer by name, and the test picks it
 * with `?vfs=` in the database URI. Files opened through it get a method table whose writes,
 * truncates and syncs go through fail_or(), while reads and locks go straight to the real file.
 * The test body and these callbacks share g_failure, which is set just before the open and cleared
 * right after it. The layer must be registered before an open names it.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>

#include "database/connection.hpp"
#include "integration/database/store_fixture.hpp"

// A file system that fills up on demand. The real file system cannot be filled safely here, so
// a small SQLite VFS passes everything to the default one and, once `g_failure` is set, fails
// every write, truncate and sync the way the kernel reports it (the result code SQLite's own VFS
// would give and the system error behind it).
namespace vantel::database {
namespace {

// Code and errno are kept apart because one code can have several causes: SQLITE_IOERR_WRITE with
// ENOSPC must read as a full disk, with EIO as a plain I/O error.
struct Failure {
    int code = SQLITE_OK; // what a write returns
    int system_errno = 0; // what errno holds afterwards
};
// Null lets writes through. The pointer owns nothing: it points into the test's `cases`, so it
// must be cleared before that array goes away.
std::atomic<const Failure*> g_failure{nullptr};

// A null name asks for the default VFS. The layer is registered as non-default, so this lookup
// cannot return the layer itself and make it call itself forever.
sqlite3_vfs* real_vfs() {
    static sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    return vfs;
}

// SQLite allocates this memory and sees only a sqlite3_file, so `base` must stay the first member
// for the casts to hold.
struct FillingFile {
    sqlite3_file base;
    sqlite3_file* real; // stored right after this struct
};

sqlite3_file* real_of(sqlite3_file* file) {
    return reinterpret_cast<FillingFile*>(file)->real;
}

// The switch is read on each call, so a file already open can start to fail. On failure `pass` is
// not run and the real file stays unchanged.
int fail_or(const std::function<int()>& pass) {
    if (const Failure* failure = g_failure.load()) {
        errno = failure->system_errno;
        return failure->code;
    }
    return pass();
}

// The entries are positional and must keep the order of sqlite3_io_methods. Version 1 ends at
// xDeviceCharacteristics, so SQLite does not use the null slots after it.
const sqlite3_io_methods kFillingMethods = {
    1, // no shared memory: the store keeps its rollback journal on this file system
    [](sqlite3_file* f) {
        const int rc = real_of(f)->pMethods->xClose(real_of(f));
        return rc;
    },
    [](sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
        return real_of(f)->pMethods->xRead(real_of(f), buf, amount, offset);
    },
    [](sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
        return fail_or(
            [&] { return real_of(f)->pMethods->xWrite(real_of(f), buf, amount, offset); });
    },
    [](sqlite3_file* f, sqlite3_int64 size) {
        return fail_or([&] { return real_of(f)->pMethods->xTruncate(real_of(f), size); });
    },
    [](sqlite3_file* f, int flags) {
        return fail_or([&] { return real_of(f)->pMethods->xSync(real_of(f), flags); });
    },
    [](sqlite3_file* f, sqlite3_int64* size) {
        return real_of(f)->pMethods->xFileSize(real_of(f), size);
    },
    [](sqlite3_file* f, int lock) { return real_of(f)->pMethods->xLock(real_of(f), lock); },
    [](sqlite3_file* f, int lock) { return real_of(f)->pMethods->xUnlock(real_of(f), lock); },
    [](sqlite3_file* f, int* out) {
        return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
    },
    [](sqlite3_file* f, int op, void* arg) {
        return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
    },
    [](sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); },
    [](sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

sqlite3_vfs* filling_vfs() {
    static sqlite3_vfs vfs = [] {
        // Starting from a copy keeps the path limit and the functions not replaced below, such as
        // xRandomness and xSleep.
        sqlite3_vfs v = *real_vfs();
        v.iVersion = 1;
        v.pNext = nullptr;
        v.zName = "vantel-test-filling";
        // Room for both objects in one allocation: with two 8-byte pointers in FillingFile, the
        // real file object starts at byte 16.
        v.szOsFile = static_cast<int>(sizeof(FillingFile)) + real_vfs()->szOsFile;
        v.xOpen = [](sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out) {
            auto* wrapper = reinterpret_cast<FillingFile*>(file);
            wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
            // SQLite calls xClose after a failed open if pMethods is set, so it stays null until
            // the real open has succeeded.
            wrapper->base.pMethods = nullptr;
            const int rc = real_vfs()->xOpen(real_vfs(), name, wrapper->real, flags, out);
            if (rc == SQLITE_OK && wrapper->real->pMethods != nullptr) {
                wrapper->base.pMethods = &kFillingMethods;
            }
            return rc;
        };
        v.xDelete = [](sqlite3_vfs*, const char* name, int sync) {
            return real_vfs()->xDelete(real_vfs(), name, sync);
        };
        v.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return real_vfs()->xAccess(real_vfs(), name, flags, out);
        };
        v.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
            return real_vfs()->xFullPathname(real_vfs(), name, size, out);
        };
        // SQLite asks here for the system error behind an I/O error and offers it through
        // sqlite3_system_errno(). Reading g_failure instead of errno keeps the answer independent
        // of calls made in between.
        v.xGetLastError = [](sqlite3_vfs*, int, char*) {
            const Failure* failure = g_failure.load();
            return failure != nullptr ? failure->system_errno : 0;
        };
        return v;
    }();
    // SQLite keeps the pointer, hence the static object; the 0 leaves the default VFS as it is.
    static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    EXPECT_TRUE(registered);
    return &vfs;
}

TEST(DiskFull, StartingOnAFullDiskSaysSoAndOtherWriteErrorsKeepTheirText) {
    struct Case {
        const char* what;
        Failure failure;
        const char* text;
    };
    const Case cases[] = {
        {"short write on a full disk", {SQLITE_FULL, ENOSPC}, "SQLite error: disk is full"},
        {"I/O error whose cause is a full disk",
         {SQLITE_IOERR_WRITE, ENOSPC},
         "SQLite error: disk is full"},
        {"I/O error of a failing device",
         {SQLITE_IOERR_WRITE, EIO},
         "SQLite error: disk I/O error"},
    };
    filling_vfs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        // The directory is new, so the open has to write to create the store and meets the failure
        // there.
        g_failure = &c.failure;
        auto opened = open_database("file:" + (dir.path() / "vantel.db").string() +
                                    "?vfs=vantel-test-filling");
        // Cleared before the assertions, because a failing ASSERT returns at once and would leave
        // the pointer set for later tests.
        g_failure = nullptr;
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().to_string(), c.text);
    }
}

} // namespace
} // namespace vantel::database
