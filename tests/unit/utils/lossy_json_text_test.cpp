#include <gtest/gtest.h>

#include "utils/json_decode.hpp"
#include "utils/lossy_utf8.hpp"

namespace vantel::utils {
namespace {

// Text that no JSON parser turns into a string (a lone surrogate escape, bytes that are not
// UTF-8) is replaced by U+FFFD; everything else, escapes included, stays as it was.
TEST(LossyJsonText, OnlyWhatIsNotTextIsReplaced) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"name":"a\ud800b.pdf"})", R"({"name":"a\ufffdb.pdf"})"},
        {R"({"name":"a\udc00"})", R"({"name":"a\ufffd"})"},
        {R"({"name":"\ud800\u0041"})", R"({"name":"\ufffd\u0041"})"},
        {"{\"name\":\"a\xff"
         "b\"}",
         "{\"name\":\"a\xef\xbf\xbd"
         "b\"}"},
        {R"({"name":"\ud83d\ude00 ok"})", R"({"name":"\ud83d\ude00 ok"})"},
        {R"({"name":"\\ud800 is text"})", R"({"name":"\\ud800 is text"})"},
        {R"({"a\"\ud800":1})", R"({"a\"\ufffd":1})"},
        {R"({"bad":"\u12"})", R"({"bad":"\u12"})"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(lossy_json_text(input), expected) << input;
    }
    auto parsed = json_decode::parse(lossy_json_text(R"({"name":"a\ud800b.pdf"})"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["name"], "a\uFFFDb.pdf");
}

} // namespace
} // namespace vantel::utils
