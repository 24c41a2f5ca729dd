/*
 * Binds an HTTP server to a port it does not share, and turns a failure into a text with the
 * address and the reason. The library reports only that binding failed, so the reason is found
 * afterwards by a second attempt on a plain socket with the same options.
 */
#include "standin/exclusive_bind.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantel::standin {

namespace {

void reuse_address_only(socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

// Why `host`:`port` cannot be bound, by trying it once more with a socket of our own (the HTTP
// library does not pass its error on).
std::string bind_failure(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return "not an IPv4 address";
    }
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return std::strerror(errno);
    }
    reuse_address_only(sock);
    const int bound = ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Saved before `close`, which may overwrite errno.
    const int error = errno;
    ::close(sock);
    // The second attempt succeeded, so whatever held the port has let go of it since the first.
    if (bound == 0) {
        return "the port was busy for a moment";
    }
    return error == EADDRINUSE ? "port in use" : std::strerror(error);
}

} // namespace

std::expected<std::uint16_t, std::string>
bind_exclusively(httplib::Server& server, const std::string& host, std::uint16_t port) {
    // Must come before binding, since the library applies the options when it creates the socket.
    server.set_socket_options(reuse_address_only);
    // Both ways of binding are brought to one form: the bound port, or -1 on failure.
    const int bound =
        port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        return std::unexpected(
            fmt::format("Cannot listen on {}:{}: {}", host, port, bind_failure(host, port)));
    }
    return static_cast<std::uint16_t>(bound);
}

} // namespace vantel::standin
