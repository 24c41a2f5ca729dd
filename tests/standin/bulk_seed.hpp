#pragma once

#include "standin/standin_server.hpp"

namespace vantel::standin {

// Adds `count` files of 1 KiB for a large first sync: 20 people ("Client 00".."Client 19"),
// each with folders "Matter NN" of ten files "doc-N.pdf", dealt out one folder per person in
// turn (10,000 files give every person 50 folders).
void seed_bulk_files(StandinServer& server, int count);

} // namespace vantel::standin
