#pragma once

#include <cstdint>
#include <expected>
#include <httplib.h>
#include <string>

// Every listener of the stand-in owns its port alone. cpp-httplib's default socket options set
// SO_REUSEPORT: a second stand-in on a taken port then starts without an error and the kernel
// spreads the connections over both, so the application reaches another stand-in with another
// desktop secret and is signed out. Here a listener sets SO_REUSEADDR only (a restart may take
// a port whose last connections still linger), and a taken port is a clear error.
namespace vantel::standin {

// Binds `server` to `host`:`port` (port 0: a free port of the system's choice); the bound port,
// or "Cannot listen on <host>:<port>: port in use" (another reason in place of "port in use").
std::expected<std::uint16_t, std::string>
bind_exclusively(httplib::Server& server, const std::string& host, std::uint16_t port);

} // namespace vantel::standin
