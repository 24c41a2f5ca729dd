/*
 * Exercises the hand-off of a sign-in callback URL from the command line to a small JSON file. URL
 * parsing, the JSON form and the redaction for logs are checked on their own with tables of texts.
 * The later tests then join them through the file write and handoff_cli_args, which takes
 * arguments and a data folder and leaves its result in pending_auth.json and in the log. A
 * LogCapture has to exist before the call whose lines it is to collect.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "lib/pending_auth.hpp"
#include "unit/lib/log_capture.hpp"
#include "utils/text_format.hpp"

namespace vantel::lib {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TempDir;

struct CallbackCase {
    const char* url;
    bool has_prefix;
    // Empty when the URL must give no pair. It does not follow from has_prefix: the table holds
    // rows with the prefix and no pair, and one with a pair and no prefix.
    std::optional<PendingAuthCallback> pair;
};

TEST(SignInCallback, RecognisesOnlyTheExactCallback) {
    // Host and path are compared exactly, so a capital letter or a trailing slash gives no pair.
    // Of a repeated code the last one wins: code=a&code=b yields b. An empty state is accepted, a
    // missing one is not. Decoding turns + into a space and %2B into a plus, and keeps a malformed
    // escape such as %ZZ as it stands.
    const std::vector<CallbackCase> cases = {
        {"vantel://auth/callback?code=abc&state=xyz", true, PendingAuthCallback{"abc", "xyz"}},
        // The prefix test is byte for byte; the URL test itself ignores the scheme.
        {"VANTEL://auth/callback?code=abc&state=xyz", false, PendingAuthCallback{"abc", "xyz"}},
        {"vantel://Auth/callback?code=abc&state=xyz", true, std::nullopt},
        {"vantel://auth/callback/?code=abc&state=xyz", true, std::nullopt},
        {"vantel://auth/Callback?code=abc&state=xyz", true, std::nullopt},
        {"vantel://auth/callback?code=a&code=b&state=s", true, PendingAuthCallback{"b", "s"}},
        {"vantel://auth/callback?code=a+b%2Bc&state=", true, PendingAuthCallback{"a b+c", ""}},
        {"vantel://auth/callback?code=abc", true, std::nullopt},
        {"vantel://auth/callback?state=xyz", true, std::nullopt},
        {"vantel://auth/callback", true, std::nullopt},
        {"vantel://", true, std::nullopt},
        {"vantel://auth/callback?code=1&state=2&extra=3#fragment", true,
         PendingAuthCallback{"1", "2"}},
        {"vantel://auth/callback?code=%C3%A9%ZZ&state=%22", true,
         PendingAuthCallback{"\xC3\xA9%ZZ", "\""}},
        {"not a url", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(has_callback_prefix(c.url), c.has_prefix);
        EXPECT_EQ(parse_auth_callback(c.url), c.pair);
    }
}

TEST(SignInCallback, SerialisesCompactlyAndReadsBack) {
    EXPECT_EQ(serialize_pending_auth({"abc", "xyz"}).value(), R"({"code":"abc","state":"xyz"})");
    // The quote and the backslash are escaped, while the two bytes of the non-ASCII character go
    // out unchanged.
    EXPECT_EQ(serialize_pending_auth({"a\"b\\c", "\xC3\xA9"}).value(),
              "{\"code\":\"a\\\"b\\\\c\",\"state\":\"\xC3\xA9\"}");

    // Reading does not depend on the key order, and the unknown key is ignored.
    EXPECT_EQ(parse_pending_auth(R"({"state":"s","code":"c","other":1})").value(),
              (PendingAuthCallback{"c", "s"}));
    // Each text breaks one rule: a missing state, a code that is no string, a repeated key, an
    // array in place of an object, and an object without its closing brace. A repeated key is
    // refused here although a repeated URL parameter is accepted.
    for (const char* bad :
         {R"({"code":"c"})", R"({"code":1,"state":"s"})", R"({"code":"a","code":"b","state":"s"})",
          R"(["c","s"])", R"({"code":"c","state":"s")"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_pending_auth(bad).has_value());
    }
}

TEST(SignInCallback, RedactsCodesInLogTexts) {
    EXPECT_EQ(redact_code("abcdefghijkl"), "abcdefgh");
    EXPECT_EQ(redact_code("abc"), "abc");
    // The eighth and ninth bytes form one character: the cut keeps seven.
    EXPECT_EQ(redact_code("abcdefg\xC3\xA9xyz"), "abcdefg");

    // The whole query gives way to the marker, so nothing depends on recognising the code
    // parameter in it. Inside a printed argument list the replacement stops at the closing quote,
    // which keeps --minimized readable. Text without a query or with another scheme stays as it
    // is.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"vantel://auth/callback?code=0123456789abcdef&state=s",
         "vantel://auth/callback?[redacted]"},
        {"[\"vantel://auth/callback?state=s&code=0123456789\", \"--minimized\"]",
         "[\"vantel://auth/callback?[redacted]\", \"--minimized\"]"},
        // A percent-encoded key, or a value holding a quote, once kept the code readable.
        {"vantel://auth/callback?%63ode=0123456789abcdef&state=s",
         "vantel://auth/callback?[redacted]"},
        {"vantel://auth/callback?state=s&code=ab%22cd%20ef", "vantel://auth/callback?[redacted]"},
        {"vantel://auth/callback", "vantel://auth/callback"},
        {"https://example.com/?code=1", "https://example.com/?code=1"},
    };
    for (const auto& [text, redacted] : cases) {
        EXPECT_EQ(redact_callback_text(text), redacted);
    }
    // Escaping the newline keeps an argument from starting a log line of its own.
    EXPECT_EQ(utils::quote_text("a\nforged line"), "\"a\\nforged line\"");
    EXPECT_EQ(utils::quote_text(std::string(2000, 'x'), 4), "\"xxxx\"... (2000 bytes)");
}

TEST(HandOffFile, IsReplacedWholeAndPrivate) {
    TempDir dir;
    const auto path = pending_auth_path_in(dir.path() / "com.vantel.desktop");
    // The first content is longer than the second. If the second write only went over the start of
    // the old file, the tail of the first would remain and the comparison would fail. The test
    // does not create the parent folder, so the write has to.
    ASSERT_TRUE(write_pending_auth_file(path, {"first-long-code", "s1"}).has_value());
    ASSERT_TRUE(write_pending_auth_file(path, {"b", "s2"}).has_value());
    EXPECT_EQ(read_file(path), R"({"code":"b","state":"s2"})");

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(HandOffFile, CommandLineWritesTheLastCallbackAndLogsRedacted) {
    TempDir dir;
    const auto data = dir.path() / "com.vantel.desktop";
    LogCapture logs;
    // Three arguments carry the exact prefix and two of those also parse. Both valid pairs are
    // written in argument order, so the file ends up with the second one.
    handoff_cli_args({"/usr/bin/vantel-desktop", "--minimized",
                      "VANTEL://auth/callback?code=ignored&state=x",
                      "vantel://Auth/callback?code=wronghost&state=x",
                      "vantel://auth/callback?code=first-secret-code&state=one",
                      "vantel://auth/callback?code=second-secret-code&state=two"},
                     data);
    EXPECT_EQ(read_file(data / "pending_auth.json"),
              R"({"code":"second-secret-code","state":"two"})");

    const auto text = logs.joined();
    EXPECT_EQ(text.find("ignored"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-code"), std::string::npos) << text;
    EXPECT_NE(
        text.find("Detected deep link URL in CLI args: \"vantel://Auth/callback?[redacted]\""),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("Pre-init: wrote pending auth to \"" +
                        (data / "pending_auth.json").string() + "\""),
              std::string::npos)
        << text;
    // The VANTEL argument fails the prefix test and must add no line, and the one with the wrong
    // host is detected but not written, hence 3 + 2.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text; // 3 detected, 2 written
}

TEST(HandOffFile, UnwritableFolderIsLoggedAndStartUpGoesOn) {
    TempDir dir;
    // A file where the data folder should be: even a privileged user cannot create below it.
    std::ofstream(dir.path() / "blocker") << "x";
    LogCapture logs;
    // The failure shows only in the log: the call has to return normally, since an exception
    // leaving it would fail the test.
    handoff_cli_args({"vantel://auth/callback?code=abc&state=xyz"},
                     dir.path() / "blocker" / "com.vantel.desktop");
    EXPECT_TRUE(logs.contains("Pre-init: failed to write pending auth: ")) << logs.joined();
}

} // namespace
} // namespace vantel::lib
