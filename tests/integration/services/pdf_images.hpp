#pragma once

// The images of a PDF as `pdfimages` gives them back (losslessly, as PNG), decoded.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <string>
#include <vector>

namespace vantel::services::scanner::testing {

// Every image of `pdf`, in page order (the caller unrefs them); `dir` holds the files on the way.
inline std::vector<GdkPixbuf*> pdf_images(const std::filesystem::path& pdf,
                                          const std::filesystem::path& dir) {
    const auto prefix = dir / "pdf-image";
    const auto command = "pdfimages -png '" + pdf.string() + "' '" + prefix.string() + "' 2>&1";
    std::vector<GdkPixbuf*> images;
    if (std::system(command.c_str()) != 0) {
        return images;
    }
    for (int i = 0;; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "pdf-image-%03d.png", i);
        const auto file = dir / name;
        GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
        if (image == nullptr) {
            return images;
        }
        std::filesystem::remove(file);
        images.push_back(image);
    }
}

} // namespace vantel::services::scanner::testing
