#include "standin/sample_pdf.hpp"
#include "standin/standin_fixture.hpp"
#include "utils/time_format.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace vantel::standin::testing {
namespace {

TEST_F(StandinTest, ChangeFeedSinceACursor) {
    const auto contact = server.add_person("Jane", "Doe");
    const auto kept = server.add_file({"kept.pdf", {std::nullopt, contact, std::nullopt}, "k"});
    const auto gone = server.add_file({"gone.pdf", {std::nullopt, contact, std::nullopt}, "g"});
    const auto first = data_of(call("GET", "/desktop/sync/snapshot?limit=1000"));
    // The server's own time from the snapshot is what a client sends back as `since`, so the two
    // clocks need not agree.
    const auto cursor = first["serverTime"].get<std::string>();

    // Places the rename and the deletion clearly after the cursor.
    server.advance_clock(std::chrono::seconds(5));
    server.rename_file(kept, "renamed.pdf");
    server.delete_file(gone);
    const auto delta = data_of(call("GET", "/desktop/sync/changes?since=" + cursor));
    ASSERT_EQ(delta["files"].size(), 2u);
    for (const auto& f : delta["files"]) {
        // The order of the entries is not assumed, so each is matched by id. A deleted file still
        // appears, marked as deleted, because a client could not otherwise learn that it is gone.
        if (f["_id"] == kept) {
            EXPECT_EQ(f["name"], "renamed.pdf");
            EXPECT_FALSE(f["isDeleted"].get<bool>());
        } else {
            EXPECT_EQ(f["_id"], gone);
            EXPECT_TRUE(f["isDeleted"].get<bool>());
        }
    }
    EXPECT_FALSE(delta["hasMore"].get<bool>());
    // Jane was added before the cursor and has not changed, yet she comes with the delta: contacts
    // are not limited to recent changes as files are.
    EXPECT_EQ(delta["contacts"][0]["lastName"], "Doe");
    EXPECT_FALSE(delta.contains("resetRequired"));

    // Nothing changed since a later time (the boundary is inclusive); a reset is asked for once.
    server.advance_clock(std::chrono::seconds(1));
    EXPECT_TRUE(data_of(call("GET", "/desktop/sync/changes?since=" +
                                        utils::format_utc_millis(server.now())))["files"]
                    .empty());
    server.require_reset();
    EXPECT_TRUE(data_of(call("GET", "/desktop/sync/changes?since=" + cursor))["resetRequired"]);
    EXPECT_FALSE(
        data_of(call("GET", "/desktop/sync/changes?since=" + cursor)).contains("resetRequired"));
    // A cursor that is not a time is refused, not treated as the beginning of the feed.
    EXPECT_EQ(call("GET", "/desktop/sync/changes?since=yesterday")->status, 400);
}

TEST_F(StandinTest, NewFileUploadThroughStorage) {
    const auto contact = server.add_person("Jane", "Doe");
    const auto folder = server.add_folder({"Tax", {std::nullopt, contact, std::nullopt}});
    const json request{
        {"folderId", folder}, {"mimeType", "application/pdf"}, {"name", "a.pdf"}, {"size", 5}};
    // An upload takes three steps: ask for a slot, put the bytes into storage, then confirm. The
    // file record appears only with the last one.
    const auto slot = data_of(call("POST", "/desktop/files/upload-url", request));
    const auto url = slot["uploadUrl"].get<std::string>();
    EXPECT_EQ(slot["contentType"], "application/pdf");

    // The storage insists on its two headers.
    EXPECT_EQ(storage_put(url, "%PDF!", "application/pdf", false)->status, 400);
    EXPECT_EQ(storage_put(url, "%PDF!", "text/plain")->status, 403);
    // The content type is right this time, so the refusal comes from the altered URL.
    EXPECT_EQ(api().Put(storage_path(url) + "x", "%PDF!", "application/pdf")->status, 403);
    ASSERT_EQ(storage_put(url, "%PDF!", "application/pdf")->status, 200);
    // The refused attempts above left the slot usable, and the bytes now lie in storage under the
    // slot's key.
    EXPECT_EQ(server.storage_object(slot["s3Key"]), "%PDF!");

    auto confirm = request;
    confirm["s3Key"] = slot["s3Key"];
    // Five bytes were stored, so a size of 4 is refused. The upload remains open after that, since
    // the corrected request below succeeds.
    confirm["size"] = 4;
    EXPECT_EQ(call("POST", "/desktop/files/confirm-upload", confirm)->status, 400);
    confirm["size"] = 5;
    const auto created = data_of(call("POST", "/desktop/files/confirm-upload", confirm));
    EXPECT_EQ(created["account"], server.account().id);
    EXPECT_FALSE(created["updatedAt"].get<std::string>().empty());
    const auto file = server.file(created["_id"]);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->content, "%PDF!");
    EXPECT_EQ(file->folder_id, folder);
    EXPECT_EQ(file->contact_id, contact); // taken over from the folder
    // The request named no visibility, so this is the default for a new file.
    EXPECT_EQ(file->visibility, "internal");
    // The same request succeeded a moment ago; an upload can be confirmed only once.
    EXPECT_EQ(call("POST", "/desktop/files/confirm-upload", confirm)->status, 400);

    const json unknown_folder{
        {"folderId", "nope"}, {"mimeType", "a/b"}, {"name", "x"}, {"size", 1}};
    EXPECT_EQ(call("POST", "/desktop/files/upload-url", unknown_folder)->status, 404);
    const json negative{{"mimeType", "a/b"}, {"name", "x"}, {"size", -1}};
    EXPECT_EQ(call("POST", "/desktop/files/upload-url", negative)->status, 400);
}

TEST_F(StandinTest, NewVersionAndDownloadRoundTrip) {
    const auto id = server.add_file({"notes.txt", {}, "old", "text/plain"});
    // The body is empty, so the content type of the slot comes from the existing file.
    const auto slot = data_of(call("POST", "/desktop/files/" + id + "/upload-url", json::object()));
    EXPECT_EQ(slot["contentType"], "text/plain");
    ASSERT_EQ(storage_put(slot["uploadUrl"], "brand new", "text/plain")->status, 200);
    // The size must match the stored bytes: "brand new" has 9.
    data_of(call("POST", "/desktop/files/" + id + "/confirm-upload",
                 json{{"mimeType", "text/plain"}, {"s3Key", slot["s3Key"]}, {"size", 9}}));
    // A new file starts at version 1, and the confirmed upload replaces its content under the same
    // id.
    EXPECT_EQ(server.file(id)->version, 2);

    const auto url = data_of(call("GET", "/desktop/files/" + id + "/download"))["url"];
    auto got = storage_get(url);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, "brand new");

    EXPECT_EQ(call("GET", "/desktop/files/unknown/download")->status, 404);
    // The same URL worked just before, so only the passing of 20 minutes can explain the refusal.
    server.advance_clock(std::chrono::minutes(20));
    EXPECT_EQ(storage_get(url)->status, 403); // the pre-signed URL has expired
}

TEST_F(StandinTest, FileAndFolderChanges) {
    const auto jane = server.add_person("Jane", "Doe");
    const auto created =
        data_of(call("POST", "/desktop/folders", json{{"contactId", jane}, {"name", "Tax"}}));
    const auto tax = created["_id"].get<std::string>();
    EXPECT_EQ(created["name"], "Tax");
    EXPECT_EQ(created["account"], server.account().id);
    const std::string sub =
        data_of(call("POST", "/desktop/folders", json{{"name", "2024"}, {"parentId", tax}}))["_id"];
    // The subfolder was created with a parent and no contact, so it has taken Jane over from that
    // parent.
    EXPECT_EQ(server.folder(sub)->contact_id, jane);
    const auto file = server.add_file({"a.pdf", {sub, std::nullopt, std::nullopt}, "a"});

    data_of(call("PATCH", "/desktop/files/" + file, json{{"visibility", "client_visible"}}));
    data_of(call("PATCH", "/desktop/files/" + file, json{{"name", "b.pdf"}}));
    // The two PATCH requests each carried one field. Checking both values afterwards shows that
    // the rename did not reset the visibility.
    EXPECT_EQ(server.file(file)->name, "b.pdf");
    EXPECT_EQ(server.file(file)->visibility, "client_visible");
    EXPECT_EQ(call("PATCH", "/desktop/files/" + file, json{{"visibility", "public"}})->status, 400);

    // After this move the file lies directly in "Tax", next to the subfolder, so deleting "Tax"
    // below is tested on both kinds of child.
    data_of(call("POST", "/desktop/files/" + file + "/move", json{{"folderId", tax}}));
    EXPECT_EQ(server.file(file)->folder_id, tax);
    // Accepting this would make each folder the ancestor of the other and cut both off from the
    // top level.
    EXPECT_EQ(call("POST", "/desktop/folders/" + tax + "/move", json{{"parentId", sub}})->status,
              400); // into its own child

    data_of(call("PATCH", "/desktop/folders/" + sub, json{{"name", "2025"}}));
    EXPECT_EQ(server.folder(sub)->name, "2025");
    data_of(call("DELETE", "/desktop/folders/" + tax));
    // Deleting a folder marks everything below it as deleted. The records stay readable on the
    // server, while the API answers 404 for them.
    EXPECT_TRUE(server.folder(sub)->deleted);
    EXPECT_TRUE(server.file(file)->deleted);
    EXPECT_EQ(call("DELETE", "/desktop/files/" + file)->status, 404);
}

TEST_F(StandinTest, ContactsArePaged) {
    for (int i = 0; i < 250; ++i) {
        server.add_person("P" + std::to_string(i), "Person");
    }
    server.add_contact(Contact{"", std::nullopt, std::nullopt, "Acme Ltd", "business"});
    // Pages count from 1. With 250 people and one business there are 251 contacts, so pages 1 and
    // 2 hold 200 and page 3 the remaining 51; index 50 there is the last contact of all.
    const auto page3 = data_of(call("GET", "/desktop/contacts?page=3&limit=100"));
    EXPECT_EQ(page3["total"], 251);
    EXPECT_EQ(page3["page"], 3);
    EXPECT_EQ(page3["pages"], 3);
    ASSERT_EQ(page3["contacts"].size(), 51u);
    EXPECT_EQ(page3["contacts"][50]["businessName"], "Acme Ltd");
    EXPECT_TRUE(page3["contacts"][50]["firstName"].is_null());
    // A page past the end is an empty list and not an error, whereas page 0 is refused.
    EXPECT_TRUE(data_of(call("GET", "/desktop/contacts?page=4&limit=100"))["contacts"].empty());
    EXPECT_EQ(call("GET", "/desktop/contacts?page=0&limit=100")->status, 400);
}

TEST(StandinDemo, SampleDataIsConsistent) {
    StandinServer server;
    // Returns the id of a demo user, for whom the access token below is issued.
    const auto ann = server.seed_demo();
    ASSERT_TRUE(server.start());
    httplib::Client client("127.0.0.1", server.api_port());
    const httplib::Headers h{{"x-desktop-secret", server.desktop_secret()},
                             {"Authorization", "Bearer " + server.issue_tokens(ann).access_token}};
    const auto snapshot = json::parse(client.Get("/v2/desktop/sync/snapshot?limit=1000", h)->body);
    const auto& data = snapshot["data"];
    EXPECT_EQ(data["contacts"].size(), 3u); // people only; businesses are companies
    EXPECT_EQ(data["companies"].size(), 2u);
    EXPECT_EQ(data["files"].size(), server.files().size());
    // The demo must hold at least one file that belongs to no folder, contact or company, so that
    // clients meet this case.
    bool general = false;
    for (const auto& f : data["files"]) {
        general = general ||
                  (f["folderId"].is_null() && f["contact"].is_null() && f["company"].is_null());
    }
    EXPECT_TRUE(general);
    const auto contacts = json::parse(client.Get("/v2/desktop/contacts?page=1&limit=100", h)->body);
    // Unlike the snapshot, this endpoint lists people and businesses together: 3 and 2 make 5.
    EXPECT_EQ(contacts["data"]["total"], 5);
    const auto acme = server.find_folder("Contracts");
    ASSERT_TRUE(acme);
    // The three people come first, at indexes 0 to 2, so index 3 is the first business. It must be
    // the company that owns the "Contracts" folder.
    EXPECT_EQ(contacts["data"]["contacts"][3]["_id"], acme->company_id);
}

// The text a PDF reader finds in `pdf` (poppler's pdftotext); nullopt when it cannot read it.
std::optional<std::string> pdf_text(const std::string& pdf) {
    // mkstemp replaces the six X characters in place, so the path has to be a writable string; it
    // also creates the file.
    std::string path = (std::filesystem::temp_directory_path() / "vantel-sample-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        return std::nullopt;
    }
    // A failed or short write gives false. The reader is then not started, but the file is still
    // removed below.
    const bool written = ::write(fd, pdf.data(), pdf.size()) == static_cast<ssize_t>(pdf.size());
    ::close(fd);
    std::optional<std::string> text;
    // The "-" sends the text to standard output. Error messages are merged into the same stream,
    // and are dropped with the rest when the tool fails.
    if (FILE* reader =
            written ? ::popen(("pdftotext '" + path + "' - 2>&1").c_str(), "r") : nullptr) {
        std::string out;
        char buffer[4096];
        // Reads until the end of the output, so the tool can finish writing before pclose waits
        // for it.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, reader)) > 0;) {
            out.append(buffer, n);
        }
        // pclose returns the wait status, which is 0 only when the command ended normally with
        // exit code 0.
        if (::pclose(reader) == 0) {
            text = out;
        }
    }
    std::filesystem::remove(path);
    return text;
}

TEST(StandinDemo, SamplePdfsOpenInAReaderAndShowTheirTitle) {
    // The tool is an optional dependency of the machine, so its absence skips the test instead of
    // failing it.
    if (std::system("command -v pdftotext >/dev/null") != 0) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    StandinServer server;
    server.seed_demo();
    int pdfs = 0;
    for (const auto& file : server.files()) {
        if (file.name.ends_with(".pdf")) {
            ++pdfs;
            // Cuts the four characters of ".pdf"; the sample files carry their own name as the
            // title.
            const auto title = file.name.substr(0, file.name.size() - 4);
            // An unreadable PDF becomes an empty text, in which no title is found, so it fails
            // here like a missing title.
            EXPECT_NE(pdf_text(file.content).value_or("").find(title), std::string::npos)
                << file.name;
        }
    }
    // Guards against the loop passing because it met no PDF at all.
    EXPECT_EQ(pdfs, 5);
    // Parentheses delimit strings in PDF syntax and the backslash is its escape character, so this
    // title comes out whole only if sample_pdf escapes all three.
    const std::string awkward = R"(Case (A) \ B)";
    EXPECT_NE(pdf_text(sample_pdf(awkward)).value_or("").find(awkward), std::string::npos);
}

} // namespace
} // namespace vantel::standin::testing
