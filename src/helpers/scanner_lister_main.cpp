// vantel-scanner-lister: the application's scanner lister. It opens SANE once, then answers
// each line "list" on its standard input with one line on its standard output: the devices as
// a JSON array of {"id", "name"} (null when unknown), "null" when SANE cannot list. It ends
// when its input closes or when the application dies.
//
// Listing loads every configured SANE back-end and the libraries they use; they load here, in
// a small process linked only against SANE, instead of in the application.

#include <sane/sane.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto within = [&](std::size_t i, unsigned lo, unsigned hi) {
        return i < text.size() && byte(i) >= lo && byte(i) <= hi;
    };
    const unsigned lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return within(1, 0x80, 0xBF) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = lead == 0xED ? 0x9F : 0xBF;
        return within(1, lo, hi) && within(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;
        return within(1, lo, hi) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// A JSON string of `text`; bytes that are not UTF-8 become U+FFFD.
std::string json_text(const char* raw) {
    if (raw == nullptr) {
        return "null";
    }
    std::string_view text(raw);
    std::string out = "\"";
    while (!text.empty()) {
        const auto length = utf8_sequence(text);
        if (length == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        const char c = text.front();
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out + "\"";
}

std::string device_list(bool initialised) {
    const SANE_Device** list = nullptr;
    if (!initialised || sane_get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD ||
        list == nullptr) {
        return "null\n";
    }
    std::string out = "[";
    for (const SANE_Device** d = list; *d != nullptr; ++d) {
        std::string name;
        if ((*d)->vendor != nullptr && (*d)->model != nullptr) {
            name = std::string((*d)->vendor) + " " + (*d)->model;
        }
        out += d == list ? "" : ",";
        out += "{\"id\":" + json_text((*d)->name) +
               ",\"name\":" + (name.empty() ? std::string("null") : json_text(name.c_str())) + "}";
    }
    return out + "]\n";
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const auto written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

int main() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the application
    // Back-ends that print on standard output cannot spoil the answers: it is closed to them.
    const int answers = ::dup(STDOUT_FILENO);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (answers < 0 || quiet < 0 || ::dup2(quiet, STDOUT_FILENO) < 0) {
        return 1;
    }
    ::close(quiet);

    SANE_Int version = 0;
    const bool initialised = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    std::string line;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (line == "list" && !write_all(answers, device_list(initialised))) {
            break;
        }
        line.clear();
    }
    if (initialised) {
        sane_exit();
    }
    return 0;
}
