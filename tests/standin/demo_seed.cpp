// Sample data for running the application by hand against the stand-in.
#include "standin/sample_pdf.hpp"
#include "standin/server_impl.hpp"

namespace vantel::standin {

// Returns Ann's id. She must be added first: the web sign-in falls back on the first user, and the
// command line program names the first user as the one signed in.
std::string StandinServer::seed_demo() {
    const auto ann = add_user("ann.lee@example.com", "Ann Lee");
    add_user("bob.stone@example.com", "Bob Stone");

    const auto jane = add_person("Jane", "Doe");
    const auto omar = add_person("Omar", "Haddad");
    add_person("Li", "Wei");
    const auto acme = add_business("Acme Ltd");
    const auto north = add_business("Northwind Traders");

    // A placement is folder, person, business, in this order, with at most one set here. A folder
    // must exist before its content, which needs its id.
    const auto jane_tax = add_folder({"Tax", {std::nullopt, jane, std::nullopt}, std::nullopt});
    const auto jane_2024 =
        add_folder({"2024", {jane_tax, std::nullopt, std::nullopt}, std::nullopt});
    add_file(
        {"Return 2024.pdf", {jane_2024, std::nullopt, std::nullopt}, sample_pdf("Return 2024")});
    // The fields are positional, so the media type has to be written out to reach the visibility
    // after it.
    add_file({"Engagement letter.pdf",
              {std::nullopt, jane, std::nullopt},
              sample_pdf("Engagement letter"),
              "application/pdf",
              "client_visible"});
    add_file(
        {"Notes.txt", {std::nullopt, omar, std::nullopt}, "Call back on Monday.\n", "text/plain"});
    const auto acme_contracts =
        add_folder({"Contracts", {std::nullopt, std::nullopt, acme}, std::nullopt});
    add_file({"Master agreement.pdf",
              {acme_contracts, std::nullopt, std::nullopt},
              sample_pdf("Master agreement")});
    add_file({"Invoice 1001.pdf", {std::nullopt, std::nullopt, north}, sample_pdf("Invoice 1001")});
    // An empty placement puts the file under no folder, person or business.
    add_file({"Office handbook.pdf", {}, sample_pdf("Office handbook")});
    return ann;
}

} // namespace vantel::standin
