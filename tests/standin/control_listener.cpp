/*
 * Serves a small HTTP API on the loopback address that reads and changes a StandinServer owned by
 * someone else. start() binds the port and runs the HTTP server on its own thread, and every
 * request of the registered methods goes to Impl::handle(). That walks the route table, parses the
 * body and calls the matching handler, which returns a ControlReply or throws. Refusals are thrown
 * from any depth and become error answers in handle() alone. The route table is built once and
 * only read afterwards, so the state that requests share is the StandinServer, which must outlive
 * the listener.
 */
#include "standin/control_listener.hpp"

#include "standin/exclusive_bind.hpp"
#include "standin/support.hpp"
#include "utils/base64.hpp"
#include "utils/time_format.hpp"

#include <httplib.h>

#include <charconv>
#include <fmt/format.h>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <thread>

namespace vantel::standin {

namespace {

using Json = nlohmann::ordered_json;

// Used both for binding and for url(), so the printed address is the one that is listened on.
constexpr const char* kHost = "127.0.0.1";

// A refusal of the control API, answered as {"error": message}.
struct ControlError {
    int status;
    std::string message;
};

// Lives for one request only: server and req are references, so a handler must not keep the call
// after it returns.
struct ControlCall {
    StandinServer& server;
    const httplib::Request& req;
    std::vector<std::string> captures;
    Json body;

    // For routes whose pattern has a group; without one, at() throws and handle() answers 500.
    const std::string& id() const { return captures.at(0); }
};

// An answer: JSON, or raw bytes with their type.
struct ControlReply {
    std::string body;
    std::string content_type = "application/json";

    // Invalid UTF-8, for instance in a file name, is written as the replacement character; with
    // the default error handler dump() would throw instead. The conversion is implicit so that
    // handlers returning plain Json fit ControlHandler.
    ControlReply(const Json& json) // NOLINT: every JSON answer converts
        : body(json.dump(-1, ' ', false, Json::error_handler_t::replace)) {}
    ControlReply(std::string bytes, std::string type)
        : body(std::move(bytes)), content_type(std::move(type)) {}
};

using ControlHandler = std::function<ControlReply(ControlCall&)>;

struct ControlRoute {
    std::string method;
    std::regex pattern; // matched against the whole path
    ControlHandler handler;
};

// Absent values become null rather than being left out, so the keys of an answer stay the same.
Json opt(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// ---- reading bodies

std::optional<std::string> optional_text(const Json& body, const char* key) {
    // A missing key and an explicit null both count as not given, while a value of another type is
    // refused rather than converted.
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw ControlError{400, fmt::format("{} must be a string", key)};
    }
    return it->get<std::string>();
}

// Refuses an empty string as well as a missing one: {"name": ""} gives 400 with "name is
// required".
std::string required_text(const Json& body, const char* key) {
    auto value = optional_text(body, key);
    if (!value || value->empty()) {
        throw ControlError{400, fmt::format("{} is required", key)};
    }
    return *value;
}

template <typename T> T optional_number(const Json& body, const char* key, T fallback) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        return fallback;
    }
    // Only JSON integers pass: 5 is taken, while 5.0 and "5" are refused.
    if (!it->is_number_integer()) {
        throw ControlError{400, fmt::format("{} must be an integer", key)};
    }
    return it->get<T>();
}

bool optional_flag(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        return false;
    }
    if (!it->is_boolean()) {
        throw ControlError{400, fmt::format("{} must be true or false", key)};
    }
    return it->get<bool>();
}

// "content" (text) or "contentBase64" (any bytes); nothing when neither is given.
std::optional<std::string> optional_content(const Json& body) {
    // Text wins when both keys are given, and contentBase64 is then not looked at. An empty string
    // still counts as given, so the result is a present but empty value, which change_content()
    // relies on to tell "make it empty" from "nothing sent".
    if (auto text = optional_text(body, "content")) {
        return text;
    }
    if (auto encoded = optional_text(body, "contentBase64")) {
        auto bytes = utils::decode_base64(*encoded);
        if (!bytes) {
            throw ControlError{400, "contentBase64 is not Base64"};
        }
        return bytes;
    }
    return std::nullopt;
}

// Files name their parent "folderId" and folders "parentId", hence the key argument. Nothing here
// checks that the ids exist or how many are given.
Placement placement(const Json& body, const char* folder_key) {
    return Placement{optional_text(body, folder_key), optional_text(body, "contactId"),
                     optional_text(body, "companyId")};
}

// Turns the yes or no of a server call into a 404, so handlers can wrap the call itself: a false
// with "Lock" becomes "Lock not found".
void found(bool changed, std::string_view what) {
    if (!changed) {
        throw ControlError{404, fmt::format("{} not found", what)};
    }
}

// ---- the state as JSON

std::string contact_name(const Contact& c) {
    // A business name takes precedence over the personal names.
    if (c.business_name && !c.business_name->empty()) {
        return *c.business_name;
    }
    std::string name = c.first_name.value_or("");
    if (c.last_name && !c.last_name->empty()) {
        // The space is added only between two parts: "Client" and "00" give "Client 00", while a
        // last name alone gives "00" with no leading space.
        name += name.empty() ? *c.last_name : " " + *c.last_name;
    }
    return name;
}

Json owner_json(const StandinServer& server, const std::optional<std::string>& contact_id,
                const std::optional<std::string>& company_id) {
    // The contact is tried first, so it is the one reported if both ids are set. An id that is not
    // in the list is still returned, with a null name, and an item with neither id gets null as
    // its owner.
    if (contact_id) {
        for (const auto& c : server.contacts()) {
            if (c.id == *contact_id) {
                return Json{{"type", "contact"}, {"id", c.id}, {"name", contact_name(c)}};
            }
        }
        return Json{{"type", "contact"}, {"id", *contact_id}, {"name", nullptr}};
    }
    if (company_id) {
        for (const auto& c : server.companies()) {
            if (c.id == *company_id) {
                return Json{{"type", "company"}, {"id", c.id}, {"name", c.name}};
            }
        }
        return Json{{"type", "company"}, {"id", *company_id}, {"name", nullptr}};
    }
    return nullptr;
}

// The hash is computed from the content on each call, so a state request hashes every file it
// lists.
Json file_json(const StandinServer& server, const File& f) {
    return Json{{"id", f.id},
                {"name", f.name},
                {"folderId", opt(f.folder_id)},
                {"contactId", opt(f.contact_id)},
                {"companyId", opt(f.company_id)},
                {"owner", owner_json(server, f.contact_id, f.company_id)},
                {"mimeType", f.mime_type},
                {"visibility", f.visibility},
                {"version", f.version},
                {"size", f.content.size()},
                {"sha256", support::sha256_hex(f.content)},
                {"updatedAt", utils::format_utc_millis(f.updated_at)},
                {"deleted", f.deleted}};
}

Json folder_json(const StandinServer& server, const Folder& f) {
    return Json{{"id", f.id},
                {"name", f.name},
                {"parentId", opt(f.parent_id)},
                {"contactId", opt(f.contact_id)},
                {"companyId", opt(f.company_id)},
                {"owner", owner_json(server, f.contact_id, f.company_id)},
                {"visibility", opt(f.visibility)},
                {"updatedAt", utils::format_utc_millis(f.updated_at)},
                {"deleted", f.deleted}};
}

Json lock_json(const Lock& l) {
    return Json{{"fileId", l.file_id},
                {"userId", l.user_id},
                {"userName", l.user_name},
                {"clientId", l.client_id},
                {"sessionId", l.session_id},
                {"lockedAt", utils::format_utc_millis(l.locked_at)},
                {"expiresAt", utils::format_utc_millis(l.expires_at)}};
}

Json state(ControlCall& call) {
    const auto& s = call.server;
    // The presence of the parameter counts, not its value: "?deleted=false" also passes true to
    // folders() and files().
    const bool deleted = call.req.has_param("deleted");
    Json out = Json::object();
    // Each list is created before its loop, so an empty one appears as [] instead of being
    // missing.
    out["users"] = Json::array();
    for (const auto& u : s.users()) {
        out["users"].push_back(Json{{"id", u.id}, {"email", u.email}, {"name", u.name}});
    }
    out["contacts"] = Json::array();
    for (const auto& c : s.contacts()) {
        out["contacts"].push_back(Json{{"id", c.id},
                                       {"name", contact_name(c)},
                                       {"type", opt(c.type)},
                                       {"firstName", opt(c.first_name)},
                                       {"lastName", opt(c.last_name)},
                                       {"businessName", opt(c.business_name)}});
    }
    out["companies"] = Json::array();
    for (const auto& c : s.companies()) {
        out["companies"].push_back(Json{{"id", c.id}, {"name", c.name}});
    }
    out["folders"] = Json::array();
    for (const auto& f : s.folders(deleted)) {
        out["folders"].push_back(folder_json(s, f));
    }
    out["files"] = Json::array();
    for (const auto& f : s.files(deleted)) {
        out["files"].push_back(file_json(s, f));
    }
    out["locks"] = Json::array();
    for (const auto& l : s.locks()) {
        out["locks"].push_back(lock_json(l));
    }
    return out;
}

std::string_view service_name(Service service) {
    // Without a default case, a compiler that checks enum switches can point out a newly added
    // Service value; the return below covers values outside the enum.
    switch (service) {
    case Service::Api:
        return "api";
    case Service::Web:
        return "web";
    case Service::Update:
        return "update";
    }
    return "api";
}

Json requests(ControlCall& call) {
    std::uint64_t since = 0;
    if (call.req.has_param("since")) {
        const auto text = call.req.get_param_value("since");
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), since);
        // The whole text must be a number: "12x", an empty value and one too large for 64 bits are
        // all refused.
        if (ec != std::errc{} || end != text.data() + text.size()) {
            throw ControlError{400, "since must be a sequence number"};
        }
    }
    Json out = Json::array();
    for (const auto& r : call.server.requests()) {
        // The bound is exclusive, so a caller can pass the last seq it has seen: since=5 skips
        // entries up to 5 and starts with 6.
        if (r.seq <= since) {
            continue;
        }
        out.push_back(Json{{"seq", r.seq},
                           {"service", service_name(r.service)},
                           {"method", r.method},
                           {"path", r.path},
                           {"status", r.status},
                           {"fault", r.fault},
                           {"at", utils::format_utc_millis(r.at)}});
    }
    return out;
}

// ---- changes "as another user"

Json add_file(ControlCall& call) {
    // The body is read completely before the server is called, so a wrong field is refused without
    // adding a file.
    FileSeed seed;
    seed.name = required_text(call.body, "name");
    seed.placement = placement(call.body, "folderId");
    seed.content = optional_content(call.body).value_or("");
    seed.mime_type = optional_text(call.body, "mimeType").value_or("application/pdf");
    seed.visibility = optional_text(call.body, "visibility").value_or("internal");
    return Json{{"id", call.server.add_file(std::move(seed))}};
}

Json change_content(ControlCall& call) {
    auto content = optional_content(call.body);
    // Tests whether content was given, not whether it is empty: {"content": ""} passes and makes
    // the file empty.
    if (!content) {
        throw ControlError{400, "content or contentBase64 is required"};
    }
    found(call.server.update_file_content(call.id(), std::move(*content),
                                          optional_text(call.body, "mimeType")),
          "File");
    return Json::object();
}

Json add_folder(ControlCall& call) {
    FolderSeed seed;
    seed.name = required_text(call.body, "name");
    seed.placement = placement(call.body, "parentId");
    // No default is filled in, unlike for files: a missing visibility is handed on as absent and
    // file listings' "internal" does not apply.
    seed.visibility = optional_text(call.body, "visibility");
    return Json{{"id", call.server.add_folder(std::move(seed))}};
}

Json add_contact(ControlCall& call) {
    // The presence of businessName decides the kind of contact; firstName and lastName are then
    // ignored. Otherwise both are required, and if both are missing the error may name either, as
    // C++ does not fix the order in which arguments are evaluated.
    if (auto business = optional_text(call.body, "businessName")) {
        return Json{{"id", call.server.add_business(std::move(*business))}};
    }
    return Json{{"id", call.server.add_person(required_text(call.body, "firstName"),
                                              required_text(call.body, "lastName"))}};
}

Json lock_file(ControlCall& call) {
    const auto lock = call.server.lock_file_as(call.id(), required_text(call.body, "userId"));
    // An empty result does not tell which of the two ids was unknown, so the message names both.
    if (!lock) {
        throw ControlError{404, "File or user not found"};
    }
    return lock_json(*lock);
}

Json add_fault(ControlCall& call) {
    Fault fault;
    fault.path_pattern = required_text(call.body, "pathPattern");
    fault.method = optional_text(call.body, "method").value_or("");
    fault.status = optional_number<int>(call.body, "status", 0);
    fault.delay = std::chrono::milliseconds(optional_number<int>(call.body, "delayMs", 0));
    fault.drop_connection = optional_flag(call.body, "dropConnection");
    fault.skip = optional_number<int>(call.body, "skip", 0);
    fault.times = optional_number<int>(call.body, "times", 0);
    // Zero stands for "not given" in status and delay, so a fault with no effect at all is refused
    // here.
    if (fault.status == 0 && fault.delay.count() == 0 && !fault.drop_connection) {
        throw ControlError{400, "a fault needs a status, a delay or a dropped connection"};
    }
    // Leaves 0 alone, since a fault may only delay or drop; otherwise 100 to 599 is accepted, so
    // 99 and 600 are refused.
    if (fault.status != 0 && (fault.status < 100 || fault.status > 599)) {
        throw ControlError{400, "status must be an HTTP status"};
    }
    try {
        return Json{{"id", call.server.add_fault(std::move(fault))}};
    } catch (const std::regex_error&) {
        // regex_error is not an invalid_argument, so without this catch handle() would answer a
        // mistyped pattern with 500 instead of 400.
        throw ControlError{400, "pathPattern is not a regular expression"};
    }
}

FaultId fault_id(const std::string& text) {
    FaultId id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The route lets only digits through, so what fails here is a number too large for FaultId; it
    // cannot name a fault, hence 404 rather than 400.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        throw ControlError{404, "Fault not found"};
    }
    return id;
}

// Excludes the slash, so an id covers exactly one path segment. Its single group is what
// ControlCall::id() returns.
constexpr const char* kId = "([A-Za-z0-9_-]+)";

std::vector<ControlRoute> control_routes() {
    const std::string files = "/control/files";
    const std::string folders = "/control/folders";
    // Builds patterns with an id in them: files with "/lock" gives
    // "/control/files/([A-Za-z0-9_-]+)/lock".
    const auto at = [](const std::string& base, const char* rest = "") {
        return base + "/" + kId + rest;
    };
    std::vector<ControlRoute> routes;
    // Patterns must match the whole path and no two entries share both a method and a path, so the
    // order of the calls below does not matter. A new route that overlaps an earlier one would
    // never be reached.
    const auto add = [&](std::string method, const std::string& pattern, ControlHandler handler) {
        routes.push_back(ControlRoute{std::move(method), std::regex(pattern), std::move(handler)});
    };
    add("GET", "/control/state", state);
    add("GET", "/control/requests", requests);
    add("POST", files, add_file);
    // The return type is spelled out because a braced list cannot be deduced; it selects the
    // constructor for raw bytes.
    add("GET", at(files, "/content"), [](ControlCall& c) -> ControlReply {
        const auto file = c.server.file(c.id());
        // Must come before file is dereferenced: it throws when there is none. A deleted file
        // counts as not found too.
        found(file.has_value() && !file->deleted, "File");
        return {file->content, file->mime_type};
    });
    add("POST", at(files, "/content"), change_content);
    add("POST", at(files, "/rename"), [](ControlCall& c) {
        // The name is read before the server is called, so a missing name gives 400 even when the
        // file is unknown.
        found(c.server.rename_file(c.id(), required_text(c.body, "name")), "File");
        return Json::object();
    });
    add("POST", at(files, "/move"), [](ControlCall& c) {
        found(c.server.move_file(c.id(), placement(c.body, "folderId")), "File");
        return Json::object();
    });
    add("DELETE", at(files), [](ControlCall& c) {
        found(c.server.delete_file(c.id()), "File");
        return Json::object();
    });
    add("POST", at(files, "/lock"), lock_file);
    add("DELETE", at(files, "/lock"), [](ControlCall& c) {
        // The id in the path is that of the file, not of the lock.
        found(c.server.release_lock(c.id()), "Lock");
        return Json::object();
    });
    add("POST", folders, add_folder);
    add("POST", at(folders, "/rename"), [](ControlCall& c) {
        found(c.server.rename_folder(c.id(), required_text(c.body, "name")), "Folder");
        return Json::object();
    });
    add("POST", at(folders, "/move"), [](ControlCall& c) {
        found(c.server.move_folder(c.id(), placement(c.body, "parentId")), "Folder");
        return Json::object();
    });
    add("DELETE", at(folders), [](ControlCall& c) {
        found(c.server.delete_folder(c.id()), "Folder");
        return Json::object();
    });
    add("POST", "/control/contacts", add_contact);
    add("POST", "/control/faults", add_fault);
    add("DELETE", "/control/faults/([0-9]+)", [](ControlCall& c) {
        c.server.remove_fault(fault_id(c.id()));
        return Json::object();
    });
    add("DELETE", "/control/faults", [](ControlCall& c) {
        c.server.clear_faults();
        return Json::object();
    });
    add("POST", "/control/latency", [](ControlCall& c) {
        // The fallback of -1 lets one test refuse both a missing and a negative value, while 0
        // stays valid.
        const auto ms = optional_number<std::int64_t>(c.body, "latencyMs", -1);
        if (ms < 0) {
            throw ControlError{400, "latencyMs is required and must not be negative"};
        }
        c.server.set_latency(std::chrono::milliseconds(ms));
        return Json::object();
    });
    add("GET", "/control/load", [](ControlCall& c) {
        return Json{{"latencyMs", c.server.latency().count()},
                    {"peakRequestsInFlight", c.server.peak_requests_in_flight()}};
    });
    add("DELETE", "/control/load/peak", [](ControlCall& c) {
        c.server.reset_peak_requests_in_flight();
        return Json::object();
    });
    return routes;
}

Json parse_body(const httplib::Request& req) {
    // An empty body counts as {}, so requests without fields need no body, and a missing required
    // field is reported by name.
    if (req.body.empty()) {
        return Json::object();
    }
    // With exceptions switched off, parse() returns a discarded value on bad syntax; arrays and
    // bare values are refused by the same test.
    auto body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        throw ControlError{400, "The body must be a JSON object"};
    }
    return body;
}

void refuse(httplib::Response& res, int status, std::string_view message) {
    // Goes through ControlReply for its UTF-8 handling: the message may quote the request path,
    // and a throw here would leave handle() from inside a catch block.
    const ControlReply reply(Json{{"error", message}});
    res.status = status;
    res.set_content(reply.body, reply.content_type);
}

} // namespace

// An aggregate filled from the constructor's two arguments in order, so server and port must stay
// the first two members.
struct ControlListener::Impl {
    StandinServer& server;
    // The requested port until start() replaces it with the bound one.
    std::uint16_t port;
    std::vector<ControlRoute> routes = control_routes();
    httplib::Server http;
    std::thread thread;

    void handle(const httplib::Request& req, httplib::Response& res) {
        try {
            bool path_known = false;
            for (const auto& r : routes) {
                std::smatch m;
                if (!std::regex_match(req.path, m, r.pattern)) {
                    continue;
                }
                // Remembered across the loop because one path can appear with several methods: PUT
                // on a file's content matches two patterns but neither method, and gets 405
                // instead of 404.
                path_known = true;
                if (r.method != req.method) {
                    continue;
                }
                // The body is parsed only once a route fits, so a bad body sent to an unknown path
                // still gives 404.
                ControlCall call{server, req, {}, parse_body(req)};
                // Starts at 1 because m[0] is the whole path; the first group becomes captures[0].
                for (std::size_t i = 1; i < m.size(); ++i) {
                    call.captures.push_back(m[i].str());
                }
                const ControlReply reply = r.handler(call);
                res.status = 200;
                res.set_content(reply.body, reply.content_type);
                return;
            }
            throw ControlError{path_known ? 405 : 404,
                               path_known ? fmt::format("{} is not allowed here", req.method)
                                          : fmt::format("No such path: {}", req.path)};
        } catch (const ControlError& e) {
            // ControlError does not derive from std::exception, so it needs this handler of its
            // own.
            refuse(res, e.status, e.message);
        } catch (const std::invalid_argument& e) {
            // An invalid_argument thrown by a call below counts as the client's mistake. This
            // handler must stay above the one for std::exception, its base class, which would
            // otherwise answer 500.
            refuse(res, 400, e.what());
        } catch (const std::exception& e) {
            refuse(res, 500, e.what());
        }
    }
};

ControlListener::ControlListener(StandinServer& server, std::uint16_t port)
    : impl_(std::make_unique<Impl>(server, port)) {}

// Joins the thread before impl_ is destroyed: the thread and the handlers use Impl by reference,
// and destroying a joinable std::thread ends the process.
ControlListener::~ControlListener() {
    stop();
}

std::expected<void, std::string> ControlListener::start() {
    auto& im = *impl_;
    const auto handler = [&im](const httplib::Request& req, httplib::Response& res) {
        im.handle(req, res);
    };
    // One catch-all per method leaves the choice of route to handle(). PUT and PATCH have no
    // routes but are registered so that they too get a JSON refusal.
    im.http.Get(".*", handler);
    im.http.Post(".*", handler);
    im.http.Put(".*", handler);
    im.http.Patch(".*", handler);
    im.http.Delete(".*", handler);
    // Each connection carries one request, so an idle client does not hold a worker thread and
    // delay stop().
    im.http.set_keep_alive_max_count(1);
    im.http.set_keep_alive_timeout(1);
    // Binding happens on the caller's thread, so a failure can be returned and the port is known
    // before start() ends.
    const auto bound = bind_exclusively(im.http, kHost, im.port);
    if (!bound) {
        return std::unexpected(bound.error());
    }
    im.port = *bound;
    im.thread = std::thread([&im] { im.http.listen_after_bind(); });
    // Waits, for at most 5000 sleeps of 1 ms, until the server reports that it runs, as httplib's
    // stop() acts only on a running server.
    for (int i = 0; i < 5000 && !im.http.is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
}

// Can be called again, as the destructor does after an explicit stop(): the thread is then no
// longer joinable. It must not be called from a handler, because the join waits for running
// requests to finish.
void ControlListener::stop() {
    impl_->http.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

std::uint16_t ControlListener::port() const {
    return impl_->port;
}

// Meaningful after start() when the port was given as 0, since until then the address would
// contain that 0.
std::string ControlListener::url() const {
    return fmt::format("http://{}:{}/control", kHost, impl_->port);
}

} // namespace vantel::standin
