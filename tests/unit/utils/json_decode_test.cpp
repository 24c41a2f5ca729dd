/*
 * Covers the two stages of reading JSON: parse() turns text into a value and refuses duplicate
 * keys, trailing text and deep nesting, then decode() turns the value into a C++ type without
 * coercion. decode_text() does both in one call. Records describe themselves through read_fields
 * overloads, here Inner nested in Outer, and an error carries the path to the place that failed.
 */
#include <gtest/gtest.h>

#include "utils/json_decode.hpp"

namespace vantel::utils::json_decode {
namespace {

struct Inner {
    std::string id;
    std::optional<std::int64_t> size;
};
// Runs for each element of Outer's items. A missing size and a null one both leave it empty, while
// _id must be there.
void read_fields(Fields& f, Inner& r) {
    f.required("_id", r.id);
    f.optional("size", r.size);
}

struct Outer {
    std::vector<Inner> items;
    std::optional<std::string> note;
    std::uint32_t count = 0;
    bool flag = false;
};
void read_fields(Fields& f, Outer& r) {
    f.required("items", r.items);
    f.optional("note", r.note);
    // A missing count becomes 7, but an explicit null is an error, unlike with optional(). The 7
    // differs from the member's initial 0, so the test can tell that the default came from here.
    f.with_default("count", r.count, 7u);
    f.required("flag", r.flag);
}

TEST(JsonParse, RefusesDuplicateKeysAtAnyDepthAndTrailingText) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {R"({"a":1})", true},
        {" \t\r\n{\"a\":1}\n ", true},
        {R"({"a":1,"a":2})", false},
        {R"({"x":{"a":1,"a":1}})", false},
        {R"([{"a":1},{"a":2}])", true}, // the same key in sibling objects is fine
        {R"({"a":{"b":1},"b":2})", true},
        {R"({"a":1} x)", false},
        {R"({"a":1}{})", false},
        {"", false},
        {"   ", false},
        {"null", true},
        {"{\"a\":\"\xff\"}", false}, // invalid UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.text).has_value(), c.ok) << c.text;
    }
    // The message alone has no location; to_string() puts the path in front of it.
    EXPECT_EQ(parse(R"({"k":{"dup":1,"dup":2}})").error().message, "duplicate field \"dup\"");
}

TEST(JsonDecode, RefusalsNameWhereTheyAre) {
    EXPECT_EQ(parse(R"({"k":{"dup":1,"dup":2}})").error().to_string(),
              "k: duplicate field \"dup\"");
    // The path leads to the object that holds the duplicate, not to the key. Indexes start at 0:
    // the number 1 is a[0], the object is a[1], and its member b has x twice.
    EXPECT_EQ(parse(R"({"a":[1,{"b":{"x":1,"x":2}}]})").error().to_string(),
              "a[1].b: duplicate field \"x\"");
    EXPECT_EQ(parse(R"({"x":1,"x":2})").error().to_string(), "duplicate field \"x\"");
}

TEST(JsonDecode, RefusesDeepNestingWhileParsing) {
    const auto nested = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    // kMaxDepth itself is still allowed; one level more is refused.
    EXPECT_TRUE(parse(nested(kMaxDepth, '[', ']')).has_value());
    EXPECT_EQ(parse(nested(kMaxDepth + 1, '[', ']')).error().message, "nested too deeply");
    // A million levels (2 MB) is refused without building or copying the nested value.
    EXPECT_EQ(parse(nested(1000000, '[', ']')).error().message, "nested too deeply");
    std::string objects = R"({"args":)";
    for (int i = 0; i < 1000000; ++i) {
        objects += R"({"a":)";
    }
    objects += "1" + std::string(1000000, '}') + "}";
    // Only the start is compared: "args" and four times ".a" make 12 characters, and the rest of
    // the path depends on the depth at which parsing stopped.
    EXPECT_EQ(parse(objects).error().to_string().substr(0, 12), "args.a.a.a.a");
}

TEST(JsonDecode, IntegersMustBeExactAndInRange) {
    const auto u32 = [](const char* text) { return decode<std::uint32_t>(*parse(text)); };
    const auto i64 = [](const char* text) { return decode<std::int64_t>(*parse(text)); };
    EXPECT_EQ(u32("0").value(), 0u);
    EXPECT_EQ(u32("4294967295").value(), 4294967295u);
    // 4294967296 is 2^32, one above the largest value. 2.0 and 1e2 are whole numbers but are
    // refused for being written with a fraction or an exponent.
    for (const char* bad :
         {"4294967296", "-1", "2.0", "2048.0", "2.5e3", "1e2", "null", "\"5\"", "true"}) {
        EXPECT_FALSE(u32(bad).has_value()) << bad;
    }
    EXPECT_EQ(i64("-1").value(), -1);
    EXPECT_EQ(i64("2048").value(), 2048);
    EXPECT_EQ(i64("9223372036854775807").value(), INT64_MAX);
    EXPECT_EQ(i64("-9223372036854775808").value(), INT64_MIN);
    // The first is 2^63, which still fits an unsigned 64-bit integer but not a signed one; the
    // second is 2^64, which fits neither.
    for (const char* bad : {"9223372036854775808", "18446744073709551616", "2048.0", "2.5e3"}) {
        EXPECT_FALSE(i64(bad).has_value()) << bad;
    }
    // Values built in code (not parsed) follow the same rules.
    EXPECT_EQ(decode<std::uint32_t>(nlohmann::json(5)).value(), 5u);
    EXPECT_FALSE(decode<std::uint32_t>(nlohmann::json(-5)).has_value());
}

TEST(JsonDecode, StringsAndBooleansAreNotCoerced) {
    EXPECT_FALSE(decode<std::string>(nlohmann::json(1)).has_value());
    EXPECT_FALSE(decode<bool>(nlohmann::json("true")).has_value());
    EXPECT_FALSE(decode<bool>(nlohmann::json(1)).has_value());
    EXPECT_TRUE(decode<bool>(nlohmann::json(false)).value() == false);
}

// The accepted text shows the lenient side: unknown fields are ignored at both levels, and null
// counts as absent for optional fields. The table after it holds the refusals, each with its exact
// path and wording.
TEST(JsonDecode, RecordRules) {
    const auto ok = decode_text<Outer>(
        R"({"items":[{"_id":"a","size":null,"extra":{"deep":[1,2]}},{"_id":"b","size":-3}],
            "note":null,"flag":true,"unknown":1})");
    ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
    ASSERT_EQ(ok->items.size(), 2u);
    EXPECT_FALSE(ok->items[0].size.has_value());
    EXPECT_EQ(ok->items[1].size, -3);
    EXPECT_FALSE(ok->note.has_value());
    EXPECT_EQ(ok->count, 7u); // default when missing

    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"items":[],"flag":true,"count":null})", "count: field is null"},
        {R"({"items":null,"flag":true})", "items: required field is null"},
        {R"({"flag":true})", "items: missing required field"},
        {R"({"items":[{"_id":"a"},{"size":1}],"flag":true})",
         "items[1]._id: missing required field"},
        {R"({"items":[{"_id":"a","size":2.5}],"flag":true})",
         "items[0].size: expected an integer, found a fractional number"},
        {R"({"items":{},"flag":true})", "items: expected an array, found object"},
        {R"([1])", "expected an object, found array"},
        {R"({"items":[],"flag":true,"flag":true})", "duplicate field \"flag\""},
    };
    for (const auto& c : cases) {
        const auto result = decode_text<Outer>(c.text);
        // Stops the test here, because error() may only be read from a failed result.
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error().to_string(), c.error) << c.text;
    }
}

} // namespace
} // namespace vantel::utils::json_decode
