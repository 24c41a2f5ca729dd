/*
 * Checks the parser for sidecar records and the test that tells a placeholder stub from real
 * content. The parser tests work on texts alone and look at either the fields or the error
 * message. The stub test writes small files to a temporary folder, because is_placeholder_stub
 * takes a path and has to cope with missing files and folders too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sync/drive/cloud_filter.hpp"

namespace vantel::sync {
namespace {

TEST(ParseSidecar, ReadsObjectAndArrayForms) {
    // The unknown key "extra" with nested values and the blank after the closing brace must both
    // be tolerated.
    const auto full = parse_sidecar(
        R"({"id":"f1","name":"a.pdf","size":12,"mime_type":null,"visibility":"internal",)"
        R"("remote_updated_at":"2026-01-01T00:00:00Z","contact_id":"c1","company_id":null,)"
        R"("folder_id":"d1","version":4294967295,"extra":{"nested":[1,2.5]}} )");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->id, "f1");
    EXPECT_EQ(full->size, 12);
    EXPECT_EQ(full->mime_type, std::nullopt);
    EXPECT_EQ(full->visibility, "internal");
    EXPECT_EQ(full->contact_id, "c1");
    // 4294967295 is the largest 32-bit unsigned value; the refusal table below tries one more.
    EXPECT_EQ(full->version, 4294967295u);

    // In the array form a value's place decides its field: the second is the name, the tenth the
    // version.
    const auto array =
        parse_sidecar(R"(["f1","a.pdf",null,null,null,"2026-01-01T00:00:00Z",null,null,null,7])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->name, "a.pdf");
    EXPECT_EQ(array->version, 7u);
    EXPECT_EQ(array->size, std::nullopt);
}

TEST(ParseSidecar, RefusesWhatIsNotOneValidRecord) {
    struct {
        const char* text;
        const char* error; // expected substring
    } cases[] = {
        {R"({"id":"f1","name":"a.pdf"})", "missing field `remote_updated_at`"},
        {R"({"name":"a.pdf","remote_updated_at":"t"})", "missing field `id`"},
        {R"({"id":"f1","id":"f2","name":"a","remote_updated_at":"t"})", "duplicate field `id`"},
        {R"({"id":"f1","name":"a","remote_updated_at":"t","size":1.5})", "expected i64"},
        {R"({"id":"f1","name":"a","remote_updated_at":"t","size":1e3})", "expected i64"},
        {R"({"id":"f1","name":"a","remote_updated_at":"t","version":4294967296})", "u32"},
        {R"({"id":"f1","name":"a","remote_updated_at":"t","version":-1})", "u32"},
        {R"({"id":1,"name":"a","remote_updated_at":"t"})", "expected a string"},
        {R"({"id":"f1","name":"a","remote_updated_at":"t"} x)", ""},
        {R"(["f1","a",null,null,null,"t"])", "invalid length"},
        {R"(["f1","a",null,null,null,"t",null,null,null,null,null])", "trailing"},
        {"%PDF-1.7", ""},
        {"", ""},
        {"\"just text\"", "invalid type"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_sidecar(c.text);
        ASSERT_FALSE(parsed) << c.text;
        // An empty expected text is found in every message, so those rows only check that parsing
        // fails.
        EXPECT_NE(parsed.error().find(c.error), std::string::npos)
            << c.text << " -> " << parsed.error();
    }
}

TEST(IsPlaceholderStub, ChecksTheWholeFile) {
    // The process id keeps test runs that overlap out of each other's folder.
    const auto dir =
        std::filesystem::temp_directory_path() / ("vantel_stub_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const std::string& body) {
        // The temporary stream closes at the end of this statement, so the body is on disk before
        // the path is used.
        std::ofstream(dir / name, std::ios::binary) << body;
        return dir / name;
    };
    // A line end after the record does not stop the file from being a stub.
    EXPECT_TRUE(is_placeholder_stub(write("stub.pdf",
                                          R"({"id":"f","name":"stub.pdf","remote_updated_at":"t"})"
                                          "\n")));
    // 9 + 65536 bytes, so a file larger than 64 KiB is covered.
    EXPECT_FALSE(is_placeholder_stub(write("pdf.pdf", "%PDF-1.4\n" + std::string(64 * 1024, 'x'))));
    EXPECT_FALSE(is_placeholder_stub(write("empty.txt", "")));
    EXPECT_FALSE(is_placeholder_stub(dir / "missing.pdf"));
    EXPECT_FALSE(is_placeholder_stub(dir)); // a folder
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace vantel::sync
