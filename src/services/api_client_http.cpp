/*
 * Builds HTTP requests, sends them through libcurl and turns the outcome into a Response or an
 * HttpError. A Request collects headers and a body and remembers its first mistake instead of
 * throwing, and HttpClient::send reports that mistake before touching the network. A send borrows
 * a cache from the client's Shared state where one can be had, sets up a fresh easy handle and
 * gives the libcurl callbacks one Transfer, through which they move the body, watch the limits and
 * note why they stopped. Afterwards send reads those notes before libcurl's result code. The rest
 * supplies the two client configurations, status texts and percent-encoding.
 */
#include "services/api_client_http.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <curl/curl.h>
#include <fmt/format.h>
#include <mutex>
#include <vector>

#include "utils/curl_library.hpp"
#include "utils/parsed_url.hpp"

namespace vantel::services {

namespace {

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has. The casts keep bytes above 0x7f from reaching tolower as negative values, which is
// undefined behaviour.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// RFC 9110 token characters.
bool valid_header_name(std::string_view name) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    // An empty name is refused explicitly, since all_of is true for an empty range.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               extra.find(c) != std::string_view::npos;
    });
}

// Visible ASCII, obs-text, space and tab; no leading or trailing white space.
bool valid_header_value(std::string_view value) {
    // CR (0x0d) and LF (0x0a) lie below 0x20 and are refused, so a value can never start a header
    // line of its own. The cast matters for bytes from 0x80 up: as signed char they would be
    // negative and fail the range test.
    const bool chars_ok = std::all_of(value.begin(), value.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7f);
    });
    const auto is_ws = [](char c) { return c == ' ' || c == '\t'; };
    // The empty test must come before front() and back(), which are undefined on an empty view; an
    // empty value is valid and gets its own form in send.
    return chars_ok && (value.empty() || (!is_ws(value.front()) && !is_ws(value.back())));
}

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https:";
    return url.size() >= scheme.size() && iequals(url.substr(0, scheme.size()), scheme);
}

bool valid_absolute_url(const std::string& url) {
    const auto parsed = utils::ParsedUrl::parse(url);
    const auto scheme = parsed ? parsed->part(CURLUPART_SCHEME) : std::nullopt;
    return scheme == "https" || scheme == "http";
}

// Keeps the query of the request URL (credentials of pre-signed URLs) out of error texts.
std::string scrub(std::string text, const std::string& url) {
    if (auto q = url.find('?'); q != std::string::npos) {
        const std::string query = url.substr(q);
        for (auto at = text.find(query); at != std::string::npos; at = text.find(query, at)) {
            text.replace(at, query.size(), "?...");
        }
    }
    return text;
}

} // namespace

std::string display_http_error(const HttpError& error) {
    return error.text;
}

// A bad URL does not throw: the object is built with its error recorded, and send returns that
// error instead of contacting anything.
Request::Request(std::string method, std::string url)
    : method_(std::move(method)), url_(std::move(url)) {
    if (!valid_absolute_url(url_)) {
        fail("builder error: relative URL without a base or invalid URL");
    }
}

// Keeps the first error only. Later calls in the same chain may fail as a consequence of it, and
// their texts would hide the cause.
void Request::fail(std::string text) {
    if (!error_) {
        error_ = HttpError{std::move(text)};
    }
}

// Appends and never replaces, so calling it twice with one name sends two lines. A refused header
// is left out and marks the whole request as failed, while the returned reference lets a chain of
// calls continue.
Request& Request::with_header(std::string_view name, std::string_view value, bool sensitive) {
    if (!valid_header_name(name)) {
        fail("builder error: invalid HTTP header name");
    } else if (!valid_header_value(value)) {
        fail("builder error: failed to parse header value");
    } else {
        headers_.push_back(Header{std::string(name), std::string(value), sensitive});
    }
    return *this;
}

Request& Request::with_json_body(const nlohmann::json& value) {
    try {
        // dump throws on strings that are not valid UTF-8. As it throws before the assignment, a
        // body set earlier stays in place, but the recorded error keeps the request from being
        // sent.
        body_ = value.dump();
    } catch (const nlohmann::json::exception&) {
        fail("builder error: failed to serialise the JSON body");
        return *this;
    }
    // A Content-Type set beforehand wins. Set a different one before this call, not after it,
    // because with_header would then add a second line.
    if (!has_header("Content-Type")) {
        with_header("Content-Type", "application/json");
    }
    return *this;
}

// Takes the bytes as they are and sets no Content-Type; send then also suppresses the one libcurl
// would add.
Request& Request::with_body(std::string bytes) {
    body_ = std::move(bytes);
    return *this;
}

bool Request::has_header(std::string_view name) const {
    return std::any_of(headers_.begin(), headers_.end(),
                       [&](const Header& h) { return iequals(h.name, name); });
}

// What the requests of one client share: its settings and libcurl's caches. The caches live in
// share handles, each lent to one request at a time: libcurl does not promise that one
// connection cache is safe for transfers running on several threads at once, so requests sent
// side by side each take a cache of their own (made when none is free) and hand it back, and
// every cache keeps its connections open for the next request that takes it.
struct HttpClient::Shared {
    explicit Shared(HttpClientConfig c) : config(std::move(c)), curl(utils::curl_library()) {}
    // Only handles that were given back are in the list, so every Lease must be gone by now. When
    // the library failed to load no handle was ever made, the list is empty and the dereference of
    // curl is not reached.
    ~Shared() {
        for (CURLSH* share : idle_shares) {
            (*curl)->share_cleanup(share);
        }
    }
    // Share handles keep the address of this object as callback data, so it must stay where it was
    // built.
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // A cache for one request; null when libcurl cannot make one (the request then goes
    // without).
    CURLSH* take_share() {
        {
            std::lock_guard lock(shares_mutex);
            if (!idle_shares.empty()) {
                // Takes the handle returned last, whose connections are the most likely to be
                // still open.
                CURLSH* share = idle_shares.back();
                idle_shares.pop_back();
                return share;
            }
        }
        // Requires a loaded library: send tests shared_->curl before it creates the Lease that
        // leads here. The new handle is made outside shares_mutex, so other requests can take or
        // return theirs meanwhile.
        const auto& api = **curl;
        CURLSH* share = api.share_init();
        if (share != nullptr) {
            api.share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
            api.share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
            api.share_setopt(share, CURLSHOPT_USERDATA, this);
            // Without these three options a share handle shares nothing. They let a later request
            // reuse open connections, resolved names and TLS sessions, although each send has an
            // easy handle of its own.
            api.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            api.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            api.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        return share;
    }
    void give_back(CURLSH* share) {
        if (share != nullptr) {
            std::lock_guard lock(shares_mutex);
            idle_shares.push_back(share);
        }
    }

    // A share handle lent to one request; handed back only after the request's easy handle is
    // gone (declare it before the easy handle).
    class Lease {
    public:
        explicit Lease(Shared& shared) : shared_(shared), share_(shared.take_share()) {}
        ~Lease() { shared_.give_back(share_); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        [[nodiscard]] CURLSH* get() const { return share_; }

    private:
        Shared& shared_;
        CURLSH* share_;
    };

    // libcurl calls lock and unlock in pairs around its use of a cache; user is the Shared given
    // as CURLSHOPT_USERDATA.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->mutex_for(data).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->mutex_for(data).unlock();
    }
    // One mutex per kind of data, common to all share handles of the client. The modulo keeps the
    // index inside the array whatever kind libcurl passes.
    std::mutex& mutex_for(curl_lock_data data) {
        return mutexes[static_cast<std::size_t>(data) % mutexes.size()];
    }

    HttpClientConfig config;
    // libcurl's functions, or why it could not be loaded (every request then fails with it).
    std::expected<const utils::CurlLibrary*, std::string> curl;
    // Guards idle_shares and nothing else; the caches themselves are protected by mutexes through
    // the callbacks.
    std::mutex shares_mutex;
    // Holds the handles not lent out at the moment. Handles are freed only by the destructor, so
    // their number follows the largest number of requests that ran at once.
    std::vector<CURLSH*> idle_shares;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
};

HttpClient::HttpClient(HttpClientConfig config)
    : shared_(std::make_shared<Shared>(std::move(config))) {}

const HttpClientConfig& HttpClient::config() const {
    return shared_->config;
}

namespace {

// The state of one send, reached by the callbacks through their user pointer. It borrows the
// options, library and easy handle, which must all outlive the transfer. The flags record which
// callback stopped it, because libcurl reports different causes with the same result code.
struct Transfer {
    const SendOptions* options = nullptr;
    const utils::CurlLibrary* api = nullptr;
    CURL* curl = nullptr;
    std::string body;
    bool sink_refused = false;
    // Bytes of the body source handed over since the start or the last rewind.
    std::uint64_t sent = 0;
    bool source_failed = false;
    bool sink_started = false;
    bool kept_body_too_large = false;
    // A request that changes the service is sent once: libcurl sends a request again by itself
    // when a reused connection closes before any answer, but the service may have carried the
    // first one out (a confirmed upload, a folder created twice). Such a send is refused; the
    // caller learns that the answer was lost and resolves it by what the service holds.
    bool sent_once_only = false;
    int sends = 0;
    long redirects_at_last_send = 0;
    bool resend_refused = false;
};

// Unknown methods count as changing the service, which is the cautious side: they lose libcurl's
// automatic resend. Names are compared exactly, so "get" would count as changing too.
bool changes_service(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// Called before each send of the request: the first, one after each redirect followed, and one
// for each of libcurl's own resends over a fresh connection.
int on_prereq(void* user, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(user);
    long redirects = 0;
    transfer->api->easy_getinfo(transfer->curl, CURLINFO_REDIRECT_COUNT, &redirects);
    // A redirect raises the count, a resend does not. First send: sends is 0, so no resend. After
    // one redirect the count is 1 against a stored 0, again no resend. If that connection closes
    // and libcurl tries afresh, 1 equals 1 and it is a resend.
    const bool resend = transfer->sends > 0 && redirects == transfer->redirects_at_last_send;
    ++transfer->sends;
    transfer->redirects_at_last_send = redirects;
    if (resend && transfer->sent_once_only) {
        transfer->resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

bool reply_is_success(const Transfer& transfer) {
    long status = 0;
    transfer.api->easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299;
}

// The sink that takes the current reply's body: the caller's, when the reply is a success.
const BodySink* sink_for_reply(const Transfer& transfer) {
    // Asked anew for each chunk, because the status changes along a redirect chain. The body of a
    // 302 or 404 goes into Transfer::body, so a file sink never receives an error page and the
    // caller can still read the error text.
    const auto& sink = transfer.options->body_sink;
    return sink && reply_is_success(transfer) ? &*sink : nullptr;
}

// Runs on_start at most once, before the first chunk, or after the transfer when there was no
// chunk. The flag is set even without an on_start callback.
void start_sink(Transfer& transfer, const BodySink& sink) {
    if (transfer.sink_started) {
        return;
    }
    transfer.sink_started = true;
    if (!sink.on_start) {
        return;
    }
    // libcurl reports -1 for an unknown length, for example with a chunked reply; the sink then
    // gets nullopt instead of a huge unsigned number.
    curl_off_t length = -1;
    transfer.api->easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    sink.on_start(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (const auto* sink = sink_for_reply(*transfer)) {
        start_sink(*transfer, *sink);
        if (!sink->on_chunk(std::string_view(data, bytes))) {
            transfer->sink_refused = true;
            // Returning fewer bytes than were offered makes libcurl stop with CURLE_WRITE_ERROR;
            // the flag set just before tells send which of the two reasons applies.
            return 0;
        }
    } else {
        const auto& limit = transfer->options->max_kept_body;
        // Tested before appending, so the kept body never exceeds the limit. With a limit of 10
        // and 8 bytes held, a chunk of 2 is kept (10 > 10 is false) and a chunk of 3 ends the
        // transfer.
        if (limit && transfer->body.size() + bytes > *limit) {
            transfer->kept_body_too_large = true;
            return 0;
        }
        transfer->body.append(data, bytes);
    }
    return bytes;
}

// libcurl rewinds the body to send it again after a redirect; only a rewind to the start is
// asked for.
int on_seek(void* user, curl_off_t offset, int origin) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto& source = *transfer->options->body_source;
    // The order matters: rewind is called only for a request to go to offset 0 and only if the
    // source has that function. Any other case answers CANTSEEK.
    if (offset != 0 || origin != SEEK_SET || !source.rewind || !source.rewind()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    // Must follow a successful rewind, or on_read would count the old bytes and end the repeated
    // body early.
    transfer->sent = 0;
    return CURL_SEEKFUNC_OK;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const auto& source = *transfer->options->body_source;
    const std::uint64_t left = source.size - transfer->sent;
    if (left == 0) {
        return 0;
    }
    // Never asks for more than the announced size: with a size of 10, 8 bytes sent and room for
    // 16384, want is 2. The next call finds nothing left and returns 0, which libcurl takes as the
    // end of the body.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size * count, left));
    const auto got = source.read(std::span<char>(buffer, want));
    // A source that ends early counts as a failure, since the size was already announced to the
    // server. A count above want would mean a write past the buffer, so it is not accepted either.
    if (!got || *got == 0 || *got > want) {
        transfer->source_failed = true;
        return CURL_READFUNC_ABORT;
    }
    transfer->sent += *got;
    return *got;
}

// libcurl calls this regularly, also while no data flows, so a stop request or a passed deadline
// ends a stalled transfer too. A non-zero result aborts it with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& limits = static_cast<Transfer*>(user)->options->limits;
    const bool past_deadline =
        limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline;
    return limits.stop.stop_requested() || past_deadline ? 1 : 0;
}

// Owns the easy handle and its header list. libcurl does not copy the list given as
// CURLOPT_HTTPHEADER, so it has to live as long as the transfer.
struct EasyHandle {
    explicit EasyHandle(const utils::CurlLibrary& library)
        : api(library), curl(library.easy_init()) {}
    ~EasyHandle() {
        api.slist_free_all(headers);
        if (curl != nullptr) {
            api.easy_cleanup(curl);
        }
    }
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    const utils::CurlLibrary& api;
    CURL* curl = nullptr;
    curl_slist* headers = nullptr;
};

} // namespace

std::expected<Response, HttpError> HttpClient::send(const Request& request,
                                                    const SendOptions& options) const {
    if (request.error()) {
        return std::unexpected(*request.error());
    }
    const auto& limits = options.limits;
    if (limits.stop.stop_requested()) {
        return std::unexpected(HttpError{"request cancelled"});
    }
    std::optional<std::chrono::milliseconds> time_limit = shared_->config.total_timeout;
    if (limits.deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *limits.deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so 0.4 ms left becomes 0 and ends here. Passed on, 0 would
        // mean "no timeout" to libcurl.
        if (left <= std::chrono::milliseconds(0)) {
            return std::unexpected(HttpError{"error sending request: operation timed out"});
        }
        // The shorter limit wins: a 30 s client limit with 5 s to the deadline gives 5 s. Without
        // a client limit the deadline alone counts, and with neither the transfer has no overall
        // limit.
        time_limit = time_limit ? std::min(*time_limit, left) : left;
    }
    if (!shared_->curl) {
        return std::unexpected(HttpError{"error sending request: " + shared_->curl.error()});
    }
    const auto& api = **shared_->curl;
    const Shared::Lease share(*shared_);
    EasyHandle easy(api);
    if (easy.curl == nullptr) {
        return std::unexpected(HttpError{"error sending request: client unavailable"});
    }
    CURL* curl = easy.curl;
    const auto& config = shared_->config;
    Transfer transfer{&options, &api, curl, {}, false, 0, false, false, false};
    // The members left out of the initialiser keep their defaults, so this one has to be set
    // before the transfer starts.
    transfer.sent_once_only = changes_service(request.method());
    std::array<char, CURL_ERROR_SIZE> errbuf{};

    api.easy_setopt(curl, CURLOPT_URL, request.url().c_str());
    api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which is not possible in a program that sends
    // from several threads.
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf.data());
    if (share.get() != nullptr) {
        api.easy_setopt(curl, CURLOPT_SHARE, share.get());
    }
    if (time_limit) {
        api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit->count()));
    }
    if (config.connect_timeout) {
        api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                        static_cast<long>(config.connect_timeout->count()));
    }
    if (config.low_speed_time) {
        // Together these end a transfer that stays below 1 byte per second for the configured
        // time; a slow but moving transfer goes on.
        api.easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        api.easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                        static_cast<long>(config.low_speed_time->count()));
    }
    const bool secure = is_https(request.url());
    if (config.follow_redirects) {
        api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        api.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        // No downgrade: what was asked over https is only followed over https.
        api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    }
    if (config.ca_file) {
        api.easy_setopt(curl, CURLOPT_CAINFO, config.ca_file->c_str());
        // Clears the default certificate directory, so that only the given file decides which
        // authorities are accepted.
        api.easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }

    const std::string& method = request.method();
    if (method == "GET") {
        api.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        api.easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (options.body_source) {
        api.easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        api.easy_setopt(curl, CURLOPT_READFUNCTION, &on_read);
        api.easy_setopt(curl, CURLOPT_READDATA, &transfer);
        api.easy_setopt(curl, CURLOPT_SEEKFUNCTION, &on_seek);
        api.easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
        api.easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                        static_cast<curl_off_t>(options.body_source->size));
    } else if (request.body()) {
        // libcurl keeps the pointer and copies nothing, so the request must stay unchanged until
        // easy_perform returns. The explicit size lets the body contain zero bytes.
        api.easy_setopt(curl, CURLOPT_POSTFIELDS, request.body()->data());
        api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                        static_cast<curl_off_t>(request.body()->size()));
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
        // A POST, PUT or PATCH without a body is sent with an explicit empty one, so its length is
        // announced as 0.
        api.easy_setopt(curl, CURLOPT_POSTFIELDS, "");
        api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    }

    for (const auto& header : request.headers()) {
        // In libcurl's header list "Name;" sends a header with an empty value, while "Name:" with
        // nothing after it removes the header. The two "Name:" entries appended below rely on that
        // second form. slist_append copies the text, so line may be local.
        const std::string line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        easy.headers = api.slist_append(easy.headers, line.c_str());
    }
    // libcurl would add a form Content-Type to every body and "Expect: 100-continue" to large
    // ones; the request carries exactly the headers it was given.
    if (!request.has_header("Content-Type")) {
        easy.headers = api.slist_append(easy.headers, "Content-Type:");
    }
    easy.headers = api.slist_append(easy.headers, "Expect:");
    api.easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);

    api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    api.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
    api.easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    api.easy_setopt(curl, CURLOPT_PREREQFUNCTION, &on_prereq);
    api.easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);

    const CURLcode rc = api.easy_perform(curl);
    // Only for a transfer that ended well: a failed one that delivered no bytes leaves the sink
    // unstarted.
    if (const auto* sink = sink_for_reply(transfer); sink && rc == CURLE_OK) {
        start_sink(transfer, *sink); // an empty body never reached the sink
    }
    long status = 0;
    api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const char* effective = nullptr;
    api.easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);

    std::optional<HttpError> failure;
    // Returned at once, ahead of the general handling: the redirect's own status is already known
    // here, and the refusal would otherwise come back as a Response with a body error.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && secure && config.follow_redirects) {
        return std::unexpected(
            HttpError{"error following redirect: a redirect from https to http was refused"});
    }
    // The notes of the callbacks come before the result code, because a refused resend, a failed
    // source and a reached limit all end in CURLE_ABORTED_BY_CALLBACK. Testing the code first
    // would report each of them as a timeout.
    if (transfer.resend_refused) {
        failure = HttpError{"error sending request: the connection closed before any answer (the "
                            "request may have been carried out; it is not sent again)"};
    } else if (transfer.source_failed) {
        failure = HttpError{"error sending request: the request body could not be read"};
    } else if (rc == CURLE_ABORTED_BY_CALLBACK) {
        failure =
            HttpError{limits.stop.stop_requested() ? "request cancelled"
                                                   : "error sending request: operation timed out"};
    } else if (rc == CURLE_WRITE_ERROR && transfer.kept_body_too_large) {
        failure =
            HttpError{fmt::format("error reading response body: longer than the limit of {} bytes",
                                  *options.max_kept_body)};
    } else if (rc == CURLE_WRITE_ERROR && transfer.sink_refused) {
        failure = HttpError{"error reading response body: the body was refused"};
    } else if (rc != CURLE_OK) {
        // The buffer starts zeroed, so an empty text means libcurl gave no detail and the general
        // text for the code is used. Either may quote the URL, hence the call to scrub.
        const std::string detail =
            errbuf[0] != '\0' ? std::string(errbuf.data()) : std::string(api.easy_strerror(rc));
        failure = HttpError{scrub(
            (status > 0 ? "error decoding response body: " : "error sending request: ") + detail,
            request.url())};
    }
    // The failure becomes the result only when no status arrived. A 200 whose body breaks off is
    // returned as a Response with body_error set and the part received so far, so callers must
    // look at body_error before they use the body.
    if (failure && status <= 0) {
        return std::unexpected(*failure);
    }
    Response response;
    response.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
    response.url = effective != nullptr ? effective : request.url();
    response.body = std::move(transfer.body);
    response.body_error = failure;
    return response;
}

// Redirects are not followed, so a 3xx reply reaches the caller as it is. The 30 seconds cover the
// whole exchange, connecting included.
HttpClient build_api_http_client() {
    return HttpClient(HttpClientConfig{.total_timeout = std::chrono::seconds(30),
                                       .connect_timeout = std::nullopt,
                                       .low_speed_time = std::nullopt,
                                       .follow_redirects = false,
                                       .ca_file = std::nullopt});
}

// Has no total limit, because a large file may rightly take long. Instead, connecting may take 20
// seconds, and a transfer that practically stands still for 60 seconds is ended.
HttpClient build_transfer_client() {
    return HttpClient(HttpClientConfig{.total_timeout = std::nullopt,
                                       .connect_timeout = std::chrono::seconds(20),
                                       .low_speed_time = std::chrono::seconds(60),
                                       .follow_redirects = true,
                                       .ca_file = std::nullopt});
}

Request new_request(const HttpClient& /*client*/, std::string method, std::string url) {
    return Request(std::move(method), std::move(url));
}

Request put_request(const HttpClient& client, std::string url) {
    return new_request(client, "PUT", std::move(url));
}

// Gives the number with its phrase, such as "404 Not Found"; a code outside the table still keeps
// its number, as in "299 <unknown status code>".
std::string status_text(std::uint16_t status) {
    static constexpr std::pair<std::uint16_t, std::string_view> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : phrases) {
        if (code == status) {
            return std::to_string(status) + " " + std::string(phrase);
        }
    }
    return std::to_string(status) + " <unknown status code>";
}

// Encodes byte by byte, so a UTF-8 character becomes several groups: "a b/ü" gives
// "a%20b%2F%C3%BC". An encoded slash cannot split an id into two path segments.
std::string encode_uri_component(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // A value made of dots alone, such as "..", would read as a step to the parent path, so its
    // dots are encoded as "%2E%2E"; the dot in "a.b" stays.
    const bool dots_only = !value.empty() && value.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if ((alnum || c == '-' || c == '_' || c == '~' || c == '.') && !(dots_only && c == '.')) {
            out += ch;
        } else {
            out += '%';
            // The high four bits come first: "/" is 0x2F, which gives the digits 2 and F.
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}

} // namespace vantel::services
