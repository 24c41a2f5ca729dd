// Libraries opened on first use: a clear error when one is missing, and every table of the
// back-end resolves against the library installed here.
#include <cstring>
#include <gtest/gtest.h>

#include "services/scanner/pdf_library.hpp"
#include "services/scanner/sane_library.hpp"
#include "utils/curl_library.hpp"
#include "utils/parsed_url.hpp"
#include "utils/shared_library.hpp"

namespace vantel::utils {
namespace {

TEST(LibraryLoader, AMissingLibraryOrFunctionIsNamedInTheError) {
    LibraryLoader absent("libvantel-absent.so.0");
    decltype(&::strlen) length = nullptr;
    // Binding on a library that did not load leaves the pointer null and reports nothing; the
    // failure shows in finish(), which can be asked repeatedly.
    absent.bind(length, "strlen");
    EXPECT_EQ(length, nullptr);
    ASSERT_FALSE(absent.finish());
    EXPECT_TRUE(absent.finish().error().starts_with("libvantel-absent.so.0 could not be loaded: "))
        << absent.finish().error();

    LibraryLoader libc("libc.so.6");
    decltype(&::strlen) found = nullptr;
    void (*missing)() = nullptr;
    libc.bind(found, "strlen");
    libc.bind(missing, "vantel_no_such_function");
    // One missing function does not undo the others: strlen stays bound and callable, yet finish()
    // fails for the whole library. A single non-null pointer therefore does not show that a table
    // is complete.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found("four"), 4U);
    ASSERT_FALSE(libc.finish());
    EXPECT_NE(libc.finish().error().find("vantel_no_such_function is missing"), std::string::npos)
        << libc.finish().error();
}

TEST(LibraryLoader, EveryTableOfTheBackEndLoads) {
    const auto curl = curl_library();
    ASSERT_TRUE(curl) << curl.error();
    EXPECT_EQ(curl_library().value(), *curl) << "loaded once";

    const auto sane = services::scanner::sane_library();
    ASSERT_TRUE(sane) << sane.error();
    // Both give the address of one table. loaded_sane() is called only after sane_library() has
    // succeeded.
    EXPECT_EQ(&services::scanner::loaded_sane(), *sane);
    // Calls through the table, so the pointer is shown to reach the real function and not merely
    // to be set.
    EXPECT_STREQ((*sane)->strstatus(SANE_STATUS_GOOD), "Success");

    const auto pdf = services::scanner::pdf_library();
    ASSERT_TRUE(pdf) << pdf.error();
}

TEST(ParsedUrl, GivesThePartsCurlFinds) {
    // Parts come back as text without their separators: the port is "8443", the query "x=1"
    // without the question mark. A password that is not in the URL gives nullopt, not an empty
    // string.
    const auto url = ParsedUrl::parse("https://user@example.com:8443/a/b?x=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->part(CURLUPART_SCHEME), "https");
    EXPECT_EQ(url->part(CURLUPART_HOST), "example.com");
    EXPECT_EQ(url->part(CURLUPART_PORT), "8443");
    EXPECT_EQ(url->part(CURLUPART_PATH), "/a/b");
    EXPECT_EQ(url->part(CURLUPART_QUERY), "x=1");
    EXPECT_EQ(url->part(CURLUPART_USER), "user");
    EXPECT_EQ(url->part(CURLUPART_PASSWORD), std::nullopt);

    EXPECT_FALSE(ParsedUrl::parse("not a url"));
    // The scheme is one curl does not support, so the same URL parses only with the flag that
    // permits such schemes.
    EXPECT_FALSE(ParsedUrl::parse("vantel://auth/callback"));
    EXPECT_TRUE(ParsedUrl::parse("vantel://auth/callback", CURLU_NON_SUPPORT_SCHEME));
}

} // namespace
} // namespace vantel::utils
