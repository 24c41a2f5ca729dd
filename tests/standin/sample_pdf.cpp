/*
 * Builds a one-page PDF as a string in memory. The page text is formatted first, with the title
 * escaped on its way in, and then placed in a list of numbered objects. Each object's byte
 * position is noted as it is appended, so that the cross-reference table at the end can point back
 * to it.
 */
#include "standin/sample_pdf.hpp"

#include <fmt/format.h>

#include <vector>

namespace vantel::standin {

namespace {

// A PDF literal string: backslashes and parentheses escaped, other bytes outside printable
// ASCII left out (the built-in font covers ASCII only).
std::string literal(std::string_view text) {
    std::string out = "(";
    for (const char c : text) {
        if (c == '\\' || c == '(' || c == ')') {
            out += '\\';
            out += c;
        } else if (c >= ' ' && c <= '~') {
            out += c;
        }
    }
    return out + ")";
}

} // namespace

std::string sample_pdf(std::string_view title) {
    const std::string content =
        fmt::format("BT /F1 28 Tf 72 740 Td {} Tj ET\n"
                    "BT /F1 12 Tf 72 710 Td (A sample document of the Vantel stand-in.) Tj ET\n",
                    literal(title));
    // An object's number is its place in this list plus one, so references such as "5 0 R" and the
    // trailer's "/Root 1 0 R" depend on this order.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        "/Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content),
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const auto xref = pdf.size();
    // Counts the five objects plus the reserved entry 0. Table entries must be exactly 20 bytes
    // long, hence the space before each newline.
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (const auto offset : offsets) {
        pdf += fmt::format("{:010} 00000 n \n", offset);
    }
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       objects.size() + 1, xref);
    return pdf;
}

} // namespace vantel::standin
