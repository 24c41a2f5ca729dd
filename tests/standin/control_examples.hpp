#pragma once

#include "standin/standin_server.hpp"

#include <string>

// The lines the stand-in executable prints under its control address: ready-to-paste curl
// commands that change the service as a colleague would, with ids from its current state.
namespace vantel::standin {

std::string control_examples(const StandinServer& server, const std::string& control_url);

} // namespace vantel::standin
