/*
 * Implements the SANE calls as free functions that share one process-wide SaneScript, since the
 * table that replaces the library holds plain functions. ScriptedSane resets that script, installs
 * the table and takes it out again when destroyed. A scan runs through open, an optional choice of
 * source, start, and then read until it reports the end of the page; the next start begins another
 * page. The script's mutex lets a test read counters and change values while another thread is
 * inside a call.
 */
#pragma once

// A scripted SANE library for the scanner backend's tests: what SANE's `test` back end cannot
// do on demand. Devices "scripted:0" and "scripted:1" scan 10 x 10 grey pages; a feeder holds
// `feeder_pages` of them and each sane_start takes `start_pause`. A device named "stall:0" never
// answers sane_open until the script is released. Every call is counted.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sane/sane.h>
#include <sane/saneopts.h>
#include <string>
#include <thread>

#include "services/scanner/sane_library.hpp"

namespace vantel::services::scanner::testing {

struct SaneScript {
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    int feeder_pages = 0;
    std::chrono::milliseconds start_pause{0};
    // Counts.
    int opens = 0;
    int closes = 0;
    int starts = 0;
    // The open device's state (one device scans at a time in these tests).
    bool feeder_selected = false;
    int pages_left = 0;
    int page_bytes_left = 0;
    bool cancelled = false;
};

// A function-local static in an inline function is one object for the whole program, and it
// outlives each ScriptedSane.
inline SaneScript& sane_script() {
    static SaneScript script;
    return script;
}

namespace scripted {

inline constexpr int kSide = 10;
inline const SANE_String_Const kSources[] = {"Flatbed", "ADF", nullptr};

inline SANE_Status init(SANE_Int* version, SANE_Auth_Callback) {
    *version = SANE_VERSION_CODE(1, 0, 0);
    return SANE_STATUS_GOOD;
}
inline void exit() {}
inline SANE_Status get_devices(const SANE_Device*** list, SANE_Bool) {
    static const SANE_Device devices[] = {{"scripted:0", "Scripted", "Zero", "flatbed scanner"},
                                          {"scripted:1", "Scripted", "One", "flatbed scanner"},
                                          {"stall:0", "Scripted", "Stall", "flatbed scanner"}};
    static const SANE_Device* pointers[] = {&devices[0], &devices[1], &devices[2], nullptr};
    *list = pointers;
    return SANE_STATUS_GOOD;
}
inline SANE_Status open(SANE_String_Const name, SANE_Handle* handle) {
    auto& s = sane_script();
    std::unique_lock lock(s.mutex);
    // Counted before the wait, so a test can see that a stalled open has begun. The wait gives up
    // the mutex meanwhile, and the flag lets an open that comes after release() return at once
    // with the busy status.
    ++s.opens;
    if (std::string(name) == "stall:0") {
        s.released_cv.wait(lock, [&] { return s.released; });
        return SANE_STATUS_DEVICE_BUSY;
    }
    // Each successful open starts on the flatbed; pages_left stays as it was until a source is
    // set.
    s.feeder_selected = false;
    *handle = &s;
    return SANE_STATUS_GOOD;
}
inline void close(SANE_Handle) {
    auto& s = sane_script();
    std::lock_guard lock(s.mutex);
    ++s.closes;
}
inline const SANE_Option_Descriptor* get_option_descriptor(SANE_Handle, SANE_Int option) {
    // Filled once, on first use. Option 1 is the only one: other numbers, 0 included, get null
    // here and SANE_STATUS_INVAL from control_option().
    static SANE_Option_Descriptor source = [] {
        SANE_Option_Descriptor d{};
        d.name = SANE_NAME_SCAN_SOURCE;
        d.type = SANE_TYPE_STRING;
        // Room for the longest source name and its terminator: "Flatbed" takes 8 of the 16 bytes.
        d.size = 16;
        d.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
        d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
        d.constraint.string_list = kSources;
        return d;
    }();
    return option == 1 ? &source : nullptr;
}
inline SANE_Status control_option(SANE_Handle, SANE_Int option, SANE_Action action, void* value,
                                  SANE_Int*) {
    auto& s = sane_script();
    std::lock_guard lock(s.mutex);
    if (option != 1) {
        return SANE_STATUS_INVAL;
    }
    if (action == SANE_ACTION_SET_VALUE) {
        s.feeder_selected = std::string(static_cast<const char*>(value)) == "ADF";
        // Setting the source is what loads the feeder. After feed(3, ...) and "ADF", three starts
        // succeed and the fourth reports no documents; a feed() made later counts only from the
        // next time the source is set.
        s.pages_left = s.feeder_selected ? s.feeder_pages : 1;
    } else if (action == SANE_ACTION_GET_VALUE) {
        std::strcpy(static_cast<char*>(value), s.feeder_selected ? "ADF" : "Flatbed");
    }
    return SANE_STATUS_GOOD;
}
// One byte per pixel, so 10 bytes a line and 10 lines give the 100 bytes that start() puts in
// page_bytes_left.
inline SANE_Status get_parameters(SANE_Handle, SANE_Parameters* params) {
    *params = SANE_Parameters{SANE_FRAME_GRAY, SANE_TRUE, kSide, kSide, kSide, 8};
    return SANE_STATUS_GOOD;
}
inline SANE_Status start(SANE_Handle) {
    auto& s = sane_script();
    // The pause is spent before taking the mutex, so other calls are not held up by it.
    std::this_thread::sleep_for(s.start_pause);
    std::lock_guard lock(s.mutex);
    ++s.starts;
    // Only the feeder runs dry. On the flatbed pages_left may go below zero without effect.
    if (s.feeder_selected && s.pages_left <= 0) {
        return SANE_STATUS_NO_DOCS;
    }
    --s.pages_left;
    s.cancelled = false; // a cancel ends the page under way; a later start begins the next
    s.page_bytes_left = kSide * kSide;
    return SANE_STATUS_GOOD;
}
inline SANE_Status read(SANE_Handle, SANE_Byte* data, SANE_Int max, SANE_Int* length) {
    auto& s = sane_script();
    std::lock_guard lock(s.mutex);
    *length = 0;
    // Tested before the end of the page, so a cancelled page reports the cancel even when all its
    // bytes have been read.
    if (s.cancelled) {
        return SANE_STATUS_CANCELLED;
    }
    if (s.page_bytes_left == 0) {
        return SANE_STATUS_EOF;
    }
    *length = std::min(max, s.page_bytes_left);
    // With max at 64 a page comes as 64 and then 36 bytes, and the third read gives EOF with
    // length 0.
    std::memset(data, 0x80, static_cast<std::size_t>(*length));
    s.page_bytes_left -= *length;
    return SANE_STATUS_GOOD;
}
inline void cancel(SANE_Handle) {
    auto& s = sane_script();
    std::lock_guard lock(s.mutex);
    s.cancelled = true;
}
inline SANE_String_Const strstatus(SANE_Status status) {
    switch (status) {
    case SANE_STATUS_GOOD:
        return "Success";
    case SANE_STATUS_CANCELLED:
        return "Operation was cancelled";
    case SANE_STATUS_DEVICE_BUSY:
        return "Device busy";
    case SANE_STATUS_NO_DOCS:
        return "Document feeder out of documents";
    default:
        return "Invalid argument";
    }
}

} // namespace scripted

// Puts the scripted library in place of SANE for the life of the object; the stalled open is
// released at the end.
class ScriptedSane {
public:
    ScriptedSane() {
        {
            // The reset comes before the table is installed, so calls through it do not meet the
            // counts or the released flag of an earlier test.
            std::lock_guard lock(script().mutex);
            auto& s = script();
            s.released = false;
            s.feeder_pages = 0;
            s.start_pause = std::chrono::milliseconds(0);
            s.opens = s.closes = s.starts = 0;
            s.feeder_selected = false;
            s.pages_left = s.page_bytes_left = 0;
            s.cancelled = false;
        }
        replace_sane_library(&table_);
    }
    ~ScriptedSane() {
        // Frees a thread still waiting in open() before the table goes away with this object.
        release();
        replace_sane_library(nullptr);
    }
    ScriptedSane(const ScriptedSane&) = delete;
    ScriptedSane& operator=(const ScriptedSane&) = delete;

    static void release() {
        auto& s = sane_script();
        {
            std::lock_guard lock(s.mutex);
            s.released = true;
        }
        s.released_cv.notify_all();
    }
    SaneScript& script() { return sane_script(); }
    // The feeder's pages and how long each sane_start takes from now on.
    void feed(int pages, std::chrono::milliseconds start_pause) {
        std::lock_guard lock(script().mutex);
        script().feeder_pages = pages;
        script().start_pause = start_pause;
    }
    // Copies one field under the lock, as in read(&SaneScript::starts).
    template <class T> T read(T SaneScript::*field) {
        std::lock_guard lock(script().mutex);
        return script().*field;
    }

private:
    // Positional, so the order must follow SaneLibrary. close and cancel share a signature, so
    // swapping those two would still compile.
    SaneLibrary table_{
        scripted::init,           scripted::exit,           scripted::get_devices,
        scripted::open,           scripted::close,          scripted::get_option_descriptor,
        scripted::control_option, scripted::get_parameters, scripted::start,
        scripted::read,           scripted::cancel,         scripted::strstatus};
};

} // namespace vantel::services::scanner::testing
