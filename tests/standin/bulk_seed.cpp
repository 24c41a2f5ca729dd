#include "standin/bulk_seed.hpp"

#include <fmt/format.h>
#include <string>
#include <vector>

namespace vantel::standin {

void seed_bulk_files(StandinServer& server, int count) {
    constexpr int kPeople = 20;
    constexpr int kFilesPerFolder = 10;
    std::vector<std::string> people;
    for (int p = 0; p < kPeople; ++p) {
        people.push_back(server.add_person("Client", fmt::format("{:02}", p)));
    }
    const std::string bytes(1024, 'v');
    // With a count of 25, folders 0 and 1 get ten files and folder 2 gets five; folder 20 would
    // return to the first person as "Matter 01".
    for (int folder_index = 0; folder_index * kFilesPerFolder < count; ++folder_index) {
        const auto& person = people[static_cast<std::size_t>(folder_index % kPeople)];
        const auto folder = server.add_folder(
            {fmt::format("Matter {:02}", folder_index / kPeople), {std::nullopt, person}});
        for (int n = 0; n < kFilesPerFolder && folder_index * kFilesPerFolder + n < count; ++n) {
            server.add_file({fmt::format("doc-{}.pdf", n), {folder}, bytes});
        }
    }
}

} // namespace vantel::standin
