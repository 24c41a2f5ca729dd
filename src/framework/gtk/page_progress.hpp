#pragma once

// Start-up progress of the page in the log: "Page loaded" once a load of the page has finished,
// then "First screen shown" once the front-end has put its first screen (past the loading
// indicator) on the page and it has been painted. The front-end marks that moment with the
// attribute "data-first-screen" on the document element. Main thread.

#include <webkit2/webkit2.h>

namespace vantel::framework {

void log_page_progress(WebKitWebView* view, WebKitLoadEvent event);

} // namespace vantel::framework
