/*
 * Builds a help text by putting ids from the server's current lists into fixed curl commands.
 */
#include "standin/control_examples.hpp"

#include <fmt/format.h>

namespace vantel::standin {

std::string control_examples(const StandinServer& server, const std::string& control_url) {
    const auto folders = server.folders();
    const auto files = server.files();
    const auto users = server.users();
    // Each lookup falls back to a placeholder, so an empty server still gives a complete text
    // whose ids the reader fills in by hand.
    const std::string folder = folders.empty() ? "<folder id>" : folders.front().id;
    const std::string file = files.empty() ? "<file id>" : files.front().id;
    const std::string file_name = files.empty() ? "a file" : files.front().name;
    // The lock example takes the second user in the list, so it needs at least two; with one user
    // the placeholder stays.
    const std::string colleague = users.size() < 2 ? "<user id>" : users[1].id;
    // Doubled braces print as single ones for the JSON bodies, and the numbered arguments let the
    // file id in {2} appear many times.
    return fmt::format(
        "A colleague's change on the service (the application takes it at its next sync):\n"
        "  curl -X POST -d '{{\"name\": \"From a colleague.txt\", \"folderId\": \"{1}\", "
        "\"content\": \"Hello\"}}' {0}/files\n"
        "  curl -X POST -d '{{\"content\": \"Edited by a colleague\"}}' {0}/files/{2}/content\n"
        "  curl -X POST -d '{{\"name\": \"Renamed by a colleague.pdf\"}}' {0}/files/{2}/rename\n"
        "  curl -X POST -d '{{\"userId\": \"{4}\"}}' {0}/files/{2}/lock"
        "     (locked by another user)\n"
        "  curl -X DELETE {0}/files/{2}\n"
        "({2} is \"{3}\"; every id and what else can be changed: curl {0}/state and "
        "tests/standin/control_listener.hpp)\n",
        control_url, folder, file, file_name, colleague);
}

} // namespace vantel::standin
