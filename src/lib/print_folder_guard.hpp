#pragma once

// Print capture never watches a folder that lies in the Drive: the print dialog deletes from the
// print folder, and a deletion there would reach the service. The rules refuse such a folder when
// it is chosen; this guard covers the user moving the watched folder into the Drive afterwards
// (a link often left behind at the old place).

#include <memory>

namespace vantel::database {
class Database;
}
namespace vantel::runtime {
class EventSink;
}
namespace vantel::services {
class PrintWatcher;
}

namespace vantel::lib {

// Arms `watcher` (before its start) to stop by itself once its folder lies in the Drive folder
// stored in `db`: nothing more is announced, and the page is told why in "print_watcher_stopped"
// ("Print capture stopped: the print folder now lies in the Vantel Drive folder: {}").
// Without a store it does nothing.
void stop_watching_in_drive(services::PrintWatcher& watcher, std::shared_ptr<database::Database> db,
                            std::shared_ptr<runtime::EventSink> events);

} // namespace vantel::lib
