/*
 * Feeds JSON texts to decode_text for each service record and checks which ones decode, then reads
 * back a few decoded values. Most cases are table rows passed to expect_rows, with the record type
 * named at the call. Base strings hold the usual members without their braces, so a row appends
 * members and closes the object itself. Decoding returns either a record or an error, so tests
 * that read several fields first assert that a record is there.
 */
#include <gtest/gtest.h>

#include "services/api_records.hpp"

namespace vantel::services {
namespace {

using utils::json_decode::decode_text;

// One row: a record text and whether it decodes.
struct Row {
    std::string text;
    bool ok;
};

// T cannot be deduced from the rows, so each call names it. EXPECT rather than ASSERT lets the
// remaining rows run after a mismatch. The message shows the row's text, plus the decoder's error
// if decoding failed; a row that decoded against expectation shows its text alone.
template <class T> void expect_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        const auto result = decode_text<T>(row.text);
        EXPECT_EQ(result.has_value(), row.ok)
            << row.text << (result ? "" : " -> " + result.error().to_string());
    }
}

// Holds the members without the outer braces. Appending a member that is already here, as the
// "b.pdf" row does with name, produces a duplicate key.
const std::string kFile =
    R"("_id":"f1","name":"a.pdf","account":"acc","updatedAt":"2024-01-01T00:00:00Z")";

TEST(RemoteFileDecode, FieldRules) {
    // Size must be written as an integer that fits a signed 64-bit value. 9223372036854775808 is
    // one above the maximum and fails, as does 2048.0 although its value is whole, while -1
    // passes. Null is accepted for size, mimeType and isDeleted but not for name. Contact is a
    // plain id string, so an object in its place fails.
    expect_rows<RemoteFile>({
        {"{" + kFile + "}", true},
        {"{" + kFile + R"(,"size":2048})", true},
        {"{" + kFile + R"(,"size":-1})", true},
        {"{" + kFile + R"(,"size":null,"mimeType":null,"isDeleted":null})", true},
        {"{" + kFile + R"(,"size":2048.0})", false},
        {"{" + kFile + R"(,"size":2.5e3})", false},
        {"{" + kFile + R"(,"size":9223372036854775808})", false},
        {"{" + kFile + R"(,"contact":"c1"})", true},
        {"{" + kFile + R"(,"contact":{"_id":"c1"}})", false},
        {"{" + kFile + R"(,"name":"b.pdf"})", false}, // a key given twice
        {"{" + kFile + R"(,"version":3,"tags":[1,{"x":null}]})", true},
        {R"({"_id":"f1","name":null,"account":"acc","updatedAt":"t"})", false},
        {R"({"_id":"f1","name":"n","updatedAt":"t"})", false}, // no account of either kind
        {R"({"_id":"f1","name":"n","accountSystem":"acc","updatedAt":"t"})", true},
    });
    // The negative size must come through unchanged, neither clamped to 0 nor turned into an
    // absent value. A null isDeleted counts as not deleted.
    const auto file = decode_text<RemoteFile>("{" + kFile + R"(,"size":-1,"isDeleted":null})");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, -1);
    EXPECT_FALSE(file->deleted());
    EXPECT_TRUE(decode_text<RemoteFile>("{" + kFile + R"(,"isDeleted":true})")->deleted());
}

TEST(RemoteRecordsDecode, AccountFallsBackToAccountSystem) {
    // With only accountSystem present, its value lands in the same account field that callers read
    // for either spelling.
    const auto only_system = decode_text<RemoteFolder>(
        R"({"_id":"d","name":"n","accountSystem":"sys","updatedAt":"t"})");
    ASSERT_TRUE(only_system);
    EXPECT_EQ(only_system->account, "sys");
    // When both keys are present, account wins and accountSystem is ignored: "acc", not "sys".
    const auto both = decode_text<RemoteFolder>(
        R"({"_id":"d","name":"n","account":"acc","accountSystem":"sys","updatedAt":"t"})");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->account, "acc");

    // In token data accountSystem is an object with an id and a name, not the plain string that
    // folders carry, yet it also fills the account field.
    const auto token = decode_text<TokenData>(
        R"({"accessToken":"a","refreshToken":"r","accountSystem":{"_id":"x","name":"Firm"}})");
    ASSERT_TRUE(token);
    // The account is optional inside a successful decode, so both layers are checked before the
    // value is dereferenced.
    ASSERT_TRUE(token->account);
    EXPECT_EQ(*token->account, (ApiAccount{"x", "Firm"}));

    const auto folder = decode_text<CreatedFolder>(R"({"_id":"d","name":"n","accountSystem":"s"})");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->account, "s");
    // account_of applies the same preference directly to a parsed JSON object. The nested braces
    // build an object because the inner pair starts with a string.
    EXPECT_EQ(account_of(nlohmann::json{{"accountSystem", "s"}}), "s");
    EXPECT_EQ(account_of(nlohmann::json{{"account", "a"}, {"accountSystem", "s"}}), "a");
}

TEST(ChangesResponseDecode, ListsAndOptionalMembers) {
    const std::string base = R"("files":[],"folders":[],"serverTime":"t","hasMore":false)";
    // Null is accepted for contacts, companies, resetRequired and cursor, but files must be a list
    // and hasMore must be present. Lists are decoded element by element, and one element without a
    // required member fails the whole response: a contact needs lastName here, and a company needs
    // more than its _id.
    expect_rows<ChangesResponse>({
        {"{" + base + "}", true},
        {"{" + base + R"(,"contacts":null,"companies":null,"resetRequired":null,"cursor":null})",
         true},
        {R"({"files":[],"folders":[],"serverTime":"t"})", false},
        {R"({"files":null,"folders":[],"serverTime":"t","hasMore":false})", false},
        {"{" + base + R"(,"contacts":[{"_id":"c","firstName":"A"}]})", false}, // no lastName
        {"{" + base + R"(,"contacts":[{"_id":"c","firstName":"A","lastName":"B"}]})", true},
        {"{" + base + R"(,"companies":[{"_id":"c"}]})", false},
        {R"({"files":[{"_id":"f"}],"folders":[],"serverTime":"t","hasMore":false})", false},
    });
    // An absent contacts list and an empty one stay distinguishable: the first gives no value, the
    // second an engaged optional holding an empty vector. An absent resetRequired makes reset()
    // false.
    const auto absent = decode_text<ChangesResponse>("{" + base + "}");
    EXPECT_FALSE(absent->contacts.has_value());
    EXPECT_FALSE(absent->reset());
    const auto empty = decode_text<ChangesResponse>("{" + base + R"(,"contacts":[]})");
    ASSERT_TRUE(empty->contacts.has_value());
    EXPECT_TRUE(empty->contacts->empty());
}

TEST(LockRecordsDecode, RequiredAndOptionalFields) {
    // Leaves out lockedByName so that the rows can give it a string, give it null or omit it.
    const std::string lock =
        R"("fileId":"f","lockedBy":"u","lockedAt":"t1","expiresAt":"t2","clientId":"c")";
    // Acquiring a lock must name its holder, so lockedByName may be neither null nor absent; the
    // status record below accepts both.
    expect_rows<AcquireLockData>({
        {"{" + lock + R"(,"lockedByName":"Ann"})", true},
        {"{" + lock + R"(,"lockedByName":null})", false},
        {"{" + lock + "}", false},
    });
    // Only isLocked is required, and it must be a JSON boolean: the string "true" is not
    // converted.
    expect_rows<LockStatusData>({
        {R"({"isLocked":false})", true},
        {R"({"isLocked":false,"fileId":null,"lockedBy":null,"lockedByName":null,
             "lockedAt":null,"expiresAt":null,"clientId":null})",
         true},
        {R"({"fileId":"f"})", false},
        {R"({"isLocked":"true"})", false},
    });
    expect_rows<ReleaseLockData>({{R"({"released":false})", true}, {R"({})", false}});
    expect_rows<RenewLockData>(
        {{R"({"renewed":true,"expiresAt":"t"})", true}, {R"({"renewed":true})", false}});
    // An empty url still counts as a string and decodes; only null is refused.
    expect_rows<DownloadUrlData>({{R"({"url":""})", true}, {R"({"url":null})", false}});
    // One incomplete element fails the whole list.
    expect_rows<std::vector<AcquireLockData>>({
        {"[]", true},
        {"[{" + lock + R"(,"lockedByName":"A"},{)" + lock + "}]", false},
    });
}

TEST(ContactsPageDecode, PagesDefaultsButRefusesNull) {
    // The counts are unsigned 32-bit integers, so 4294967296, one above the maximum, fails along
    // with -1 and 2.0. A contact here needs only its _id, unlike one in a changes response, but a
    // single element without it fails the page.
    expect_rows<ContactsPage>({
        {R"({"contacts":[],"total":0,"page":1})", true},
        {R"({"contacts":[],"total":0,"page":1,"pages":null})", false},
        {R"({"contacts":null,"total":0,"page":1})", false},
        {R"({"contacts":[],"total":4294967296,"page":1})", false},
        {R"({"contacts":[],"total":-1,"page":1})", false},
        {R"({"contacts":[],"total":2.0,"page":1})", false},
        {R"({"contacts":[{"_id":"c"}],"total":1,"page":1,"pages":1})", true},
        {R"({"contacts":[{"_id":"c"},{"firstName":"x"}],"total":2,"page":1})", false},
    });
    // An absent pages member reads as 0, although an explicit null is an error.
    EXPECT_EQ(decode_text<ContactsPage>(R"({"contacts":[],"total":0,"page":1})")->pages, 0u);
}

TEST(SessionRecordsDecode, EnvelopesAndTokenData) {
    // Both tokens are required. The user may be left out, but one that is given must have an
    // email; a name does not replace it.
    expect_rows<TokenData>({
        {R"({"accessToken":"a","refreshToken":"r"})", true},
        {R"({"refreshToken":"r"})", false},
        {R"({"accessToken":"a"})", false},
        {R"({"accessToken":"a","refreshToken":"r","user":{"_id":"u","email":"e"}})", true},
        {R"({"accessToken":"a","refreshToken":"r","user":{"_id":"u","name":"n"}})", false},
    });
    // This envelope requires status but lets data be null, the reverse of the DataEnvelope rules
    // below.
    expect_rows<ApiResponse<TokenData>>({
        {R"({"data":{"accessToken":"a","refreshToken":"r"}})", false}, // no status
        {R"({"status":"success","data":null})", true},
    });
    // Only data decides here: an "error" status or a numeric message does not stop the decode,
    // while missing, null or repeated data does.
    expect_rows<DataEnvelope<DownloadUrlData>>({
        {R"({"status":"error","data":{"url":"u"},"message":3})", true},
        {R"({"status":"ok"})", false},
        {R"({"data":null})", false},
        {R"({"data":{"url":"u"},"data":{"url":"v"}})", false},
    });
}

} // namespace
} // namespace vantel::services
