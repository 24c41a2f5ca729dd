#include "services/bulk_upload.hpp"

#include "integration/services/intake_fixture.hpp"

namespace vantel::services {
namespace {

using nlohmann::json;
using testing::IntakeTest;

class UploadRoutine : public IntakeTest {};

TEST_F(UploadRoutine, UploadsTheFileAndConfirmsItWithTheOwner) {
    const auto jane = server_.add_person("Jane", "Doe");
    const auto path = write_file("Invoice.pdf", "%PDF-1.4 invoice");
    // Has to exist before the upload runs, since the success line checked at the end is logged
    // during that call.
    vantel::testing::LogCapture logs;
    const auto id = upload_file(*api_, {"Invoice.pdf", path.string(), "application/pdf", 3},
                                {std::nullopt, jane, std::nullopt});
    ASSERT_TRUE(id) << id.error();

    const auto file = server_.file(*id);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->content, "%PDF-1.4 invoice");
    // The bytes sent count, not the caller's size.
    const auto slot = only_body("POST", "/files/upload-url$");
    // Whole-object equality also proves that absent owner ids are left out rather than sent as
    // null: only contactId appears. The size is 16 because "%PDF-1.4" is 8 bytes, the space 1 and
    // "invoice" 7, while the caller passed 3.
    EXPECT_EQ(slot, json({{"contactId", jane},
                          {"mimeType", "application/pdf"},
                          {"name", "Invoice.pdf"},
                          {"size", 16}}));
    auto confirm = only_body("POST", "/files/confirm-upload$");
    EXPECT_TRUE(confirm.at("s3Key").is_string());
    // The storage key is the one field the confirmation adds; with it removed, both bodies must
    // match exactly, so the two requests cannot disagree on name, type, size or owner.
    confirm.erase("s3Key");
    EXPECT_EQ(confirm, slot);
    const auto put = server_.requests("PUT", "^/storage/");
    ASSERT_EQ(put.size(), 1u);
    // The PUT goes to the storage URL rather than to the API, so the API credentials must not
    // travel with it.
    for (const auto& [name, value] : put[0].headers) {
        EXPECT_NE(name, "Authorization");
        EXPECT_NE(name, "x-desktop-secret");
    }
    EXPECT_TRUE(logs.contains(fmt::format(
        "info vantel_desktop_lib::services::bulk_upload: Uploaded file: Invoice.pdf ({})", *id)));
}

TEST_F(UploadRoutine, AnEmptyFileIsUploadedWithSizeZero) {
    const auto path = write_file("empty.pdf", "");
    const auto id = upload_file(*api_, {"empty.pdf", path.string(), "application/pdf", 0}, {});
    ASSERT_TRUE(id) << id.error();
    // at() throws on a missing key, so a size of zero has to be sent explicitly and not dropped as
    // if it were unset.
    EXPECT_EQ(only_body("POST", "/files/upload-url$").at("size"), 0);
    EXPECT_EQ(server_.file(*id)->content, "");
}

TEST_F(UploadRoutine, EachFailingStepAnswersItsTextAndStopsThere) {
    struct Case {
        const char* name;
        std::optional<standin::Fault> fault;
        std::string file;
        std::string expected; // the start of the failure text
        // Requests that reached the server, refused ones included: a refused confirmation still
        // counts 1 PUT and 1 confirm, while a refused PUT counts 1 and 0.
        std::size_t puts;
        std::size_t confirms;
    };
    const auto fault = [](std::string method, std::string pattern, int status,
                          std::string body = {}) {
        standin::Fault f;
        f.method = std::move(method);
        f.path_pattern = std::move(pattern);
        f.status = status;
        f.body = std::move(body);
        return f;
    };
    const auto present = write_file("a.pdf", "%PDF").string();
    // Rows follow the order of the upload steps. The read failures name a.pdf, the display name,
    // even where the path ends in nope.pdf. Two rows answer 200 with one key left out, so a
    // successful status alone must not let the upload go on.
    const Case cases[] = {
        {"missing file", std::nullopt, (dir_.path() / "nope.pdf").string(),
         "Failed to read file a.pdf: No such file or directory", 0, 0},
        {"a folder", std::nullopt, dir_.path().string(), "Failed to read file a.pdf: ", 0, 0},
        {"slot refused", fault("POST", "/files/upload-url$", 500), present,
         "Failed to get upload URL: Server error: ", 0, 0},
        {"no upload URL", fault("POST", "/files/upload-url$", 200, R"({"data":{"s3Key":"k"}})"),
         present, "Missing uploadUrl in response", 0, 0},
        {"no storage key",
         fault("POST", "/files/upload-url$", 200,
               R"({"data":{"uploadUrl":"http://127.0.0.1:9/x"}})"),
         present, "Missing s3Key in response", 0, 0},
        {"storage 403", fault("PUT", "^/storage/", 403), present,
         "S3 upload failed with status: 403 Forbidden", 1, 0},
        {"confirmation refused", fault("POST", "/files/confirm-upload$", 404), present,
         "Failed to confirm upload: Not found", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one server, so an earlier row's fault would stop this one too early and
        // its requests would inflate the counts below.
        server_.clear_faults();
        server_.clear_requests();
        if (c.fault) {
            server_.add_fault(*c.fault);
        }
        const auto id = upload_file(*api_, {"a.pdf", c.file, "application/pdf", 4}, {});
        ASSERT_FALSE(id);
        EXPECT_TRUE(id.error().starts_with(c.expected)) << id.error();
        EXPECT_EQ(server_.requests("PUT", "^/storage/").size(), c.puts);
        EXPECT_EQ(server_.requests("POST", "/files/confirm-upload$").size(), c.confirms);
    }
}

// The file is already stored and confirmed by then, so a reply without an id still counts as
// success, with "unknown" standing in for the id in both the result and the log.
TEST_F(UploadRoutine, AConfirmationWithoutIdAnswersUnknown) {
    standin::Fault fault;
    fault.path_pattern = "/files/confirm-upload$";
    fault.status = 200;
    fault.body = R"({"status":"success","data":{"name":"a.pdf"}})";
    server_.add_fault(fault);
    const auto path = write_file("a.pdf", "%PDF");
    vantel::testing::LogCapture logs;
    const auto id = upload_file(*api_, {"a.pdf", path.string(), "application/pdf", 4}, {});
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, "unknown");
    EXPECT_TRUE(logs.contains("Uploaded file: a.pdf (unknown)"));
}

TEST(IntakeUploadTarget, TheContactTypeChoosesCompanyOrContact) {
    struct Case {
        std::optional<std::string> id, type;
        std::optional<std::string> contact, company;
    };
    // In the last row the type asks for a company but there is no id, so both owner fields stay
    // empty; the folder id is passed through regardless.
    const Case cases[] = {
        {"c1", "company", std::nullopt, "c1"},
        {"c1", "business", std::nullopt, "c1"},
        {"c1", "Company", "c1", std::nullopt}, // case-sensitive
        {"c1", std::nullopt, "c1", std::nullopt},
        {std::nullopt, "business", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto target = intake_upload_target(c.id, c.type, "f1");
        EXPECT_EQ(target.contact_id, c.contact);
        EXPECT_EQ(target.company_id, c.company);
        EXPECT_EQ(target.folder_id, "f1");
    }
}

class ContactList : public IntakeTest {
protected:
    void add_contacts(int count) {
        for (int i = 0; i < count; ++i) {
            server_.add_person("First" + std::to_string(added_++), "Last");
        }
    }
    // Runs on across calls, so names stay unique and show insertion order: after 250 additions in
    // several batches they go from First0 to First249.
    int added_ = 0;
    std::size_t pages_fetched() const {
        return server_.requests("GET", "/desktop/contacts$").size();
    }
};

TEST_F(ContactList, ReadsEveryPageInOrder) {
    int held = 0;
    // The counts must ascend because only the difference is added to the same server: 0, 37, 63,
    // then 150.
    for (const int count : {0, 37, 100, 250}) {
        SCOPED_TRACE(count);
        server_.clear_requests();
        add_contacts(count - held);
        held = count;
        const auto contacts = fetch_all_contacts(*api_);
        ASSERT_TRUE(contacts) << contacts.error();
        EXPECT_EQ(contacts->size(), static_cast<std::size_t>(count));
        // An empty list still costs one request, and exactly 100 contacts must not trigger a
        // second one. 250 contacts take three, as pages of 100, 100 and 50 would.
        EXPECT_EQ(pages_fetched(), count == 250 ? 3u : 1u);
        if (count == 250) {
            EXPECT_EQ(contacts->front().first_name, "First0");
            EXPECT_EQ(contacts->back().first_name, "First249");
        }
    }
}

TEST_F(ContactList, AFailingPageFailsTheWholeList) {
    add_contacts(150);
    standin::Fault fault;
    fault.path_pattern = "/desktop/contacts$";
    fault.status = 500;
    // 150 contacts need a second page, and only that request fails. The result must be an error,
    // not the contacts already read from the first page.
    server_.add_fault(fault.nth_call(2));
    const auto contacts = fetch_all_contacts(*api_);
    ASSERT_FALSE(contacts);
    EXPECT_TRUE(contacts.error().starts_with("Failed to fetch contacts: Server error: "))
        << contacts.error();
}

TEST(SerializeContacts, WritesEveryKeyInOrderWithNullForAbsent) {
    const std::vector<Contact> contacts = {
        {"p1", "Jane", "Doe", std::nullopt, "person"},
        {"b1", std::nullopt, std::nullopt, "Acme", std::nullopt},
    };
    // Compared as text rather than parsed JSON, because parsing would hide a change in key order.
    EXPECT_EQ(
        serialize_contacts(contacts),
        R"([{"_id":"p1","firstName":"Jane","lastName":"Doe","businessName":null,"type":"person"},)"
        R"({"_id":"b1","firstName":null,"lastName":null,"businessName":"Acme","type":null}])");
    EXPECT_EQ(serialize_contacts({}), "[]");
}

} // namespace
} // namespace vantel::services
