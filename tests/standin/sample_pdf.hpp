#pragma once

#include <string>
#include <string_view>

namespace vantel::standin {

// A small valid PDF of one A4 page that shows `title` in large type: the sample documents of
// the demo data, which a PDF viewer opens like any other.
std::string sample_pdf(std::string_view title);

} // namespace vantel::standin
