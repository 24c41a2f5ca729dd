// The web application's sign-in page and the update feed of the stand-in.
#include "standin/server_impl.hpp"
#include "standin/support.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vantel::standin {

namespace {

// Title and text go into the page without HTML escaping, so callers pass fixed texts and nothing
// taken from the request.
Reply html(int status, std::string_view title, std::string_view text) {
    return Reply{status,
                 fmt::format("<!doctype html><html><head><meta charset=\"utf-8\"><title>{0}"
                             "</title></head><body><h1>{0}</h1><p>{1}</p></body></html>",
                             title, text),
                 "text/html; charset=utf-8",
                 {}};
}

// An S256 challenge is a SHA-256 hash in Base64url without padding: 32 bytes are 256 bits, and at
// 6 bits a character that takes 43 characters. The cast is needed because `isalnum` is undefined
// for negative values.
bool is_s256_challenge(const std::string& text) {
    return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
           });
}

Reply web_home(Ctx&) {
    return html(200, "Vantel", "The stand-in of the Vantel web application.");
}

// The browser sign-in: the user is signed in already, so the page answers at once with the
// redirect into the desktop application carrying a code bound to the challenge.
Reply desktop_auth(Ctx& ctx) {
    const auto challenge = ctx.req.get_param_value("code_challenge");
    const auto state = ctx.req.get_param_value("state");
    // A missing parameter reads as an empty string, so this refuses absent values as well as
    // malformed ones.
    if (!is_s256_challenge(challenge) || state.empty()) {
        return html(400, "Sign-in failed",
                    "The sign-in link needs a code_challenge (S256) and a state.");
    }
    // The method may be left out and then counts as S256; only a different one is refused.
    if (ctx.req.has_param("code_challenge_method") &&
        ctx.req.get_param_value("code_challenge_method") != "S256") {
        return html(400, "Sign-in failed", "Only the S256 code challenge method is supported.");
    }
    // The user chosen for the web sign-in comes first, then the first user of the service. An id
    // that names no user ends in the 503 below.
    const std::string user_id =
        ctx.st.web_user ? *ctx.st.web_user : (ctx.st.users.empty() ? "" : ctx.st.users[0].id);
    if (ctx.st.user(user_id) == nullptr) {
        return html(503, "Sign-in failed", "No user can sign in.");
    }
    const auto code = support::random_token(24);
    // The code is stored with its user, challenge and expiry, counted on the service's own clock,
    // before the redirect hands it out.
    ctx.st.codes[code] = AuthCode{user_id, challenge, ctx.impl.now() + ctx.impl.opts.auth_code_ttl};
    Reply reply = html(302, "Signed in", "Returning to Vantel Desktop.");
    // Both values are URL-encoded so that they cannot break up the query: a state "a&b" travels as
    // "a%26b".
    reply.headers.emplace_back("Location",
                               fmt::format("vantel://auth/callback?code={}&state={}",
                                           support::url_encode(code), support::url_encode(state)));
    return reply;
}

// "/packages/" belongs to the update routes below, so index 2 has to be the listener that serves
// them.
std::string package_url(const Ctx& ctx, std::string_view name) {
    return fmt::format("{}/packages/{}", ctx.impl.origin(ctx.impl.listeners[2].port),
                       support::url_encode(name));
}

// The manifest names the package's URL and carries the package's minisign signature file in
// Base64, as the signing tools of update feeds publish it.
Reply latest_json(Ctx& ctx) {
    // A raw manifest wins over a release and is sent unchanged, even if it is not valid JSON or no
    // release is published.
    if (ctx.st.raw_manifest) {
        return Reply{200, *ctx.st.raw_manifest, "application/json", {}};
    }
    if (!ctx.st.release) {
        return error_reply(404, "NotFound", "No release is published");
    }
    const auto& r = *ctx.st.release;
    Json manifest = Json::object();
    manifest["version"] = r.version;
    manifest["notes"] = r.notes;
    // Without a publication date each request gets the current time, so two answers may differ.
    manifest["pub_date"] = r.pub_date.empty() ? format_time(ctx.impl.now()) : r.pub_date;
    manifest["platforms"] =
        Json::object({{r.platform, Json::object({{"signature", support::base64(r.signature_file)},
                                                 {"url", package_url(ctx, r.package_name)}})}});
    return Reply{200, dump_json(manifest, 2), "application/json", {}};
}

Reply package(Ctx& ctx) {
    // Captures count from the first group of the route's pattern, here one path segment without a
    // slash.
    const auto& name = ctx.captures[0];
    if (ctx.st.release && name == ctx.st.release->package_name) {
        return Reply{200, ctx.st.release->package, "application/octet-stream", {}};
    }
    // The signature file has no name of its own: for "app.tar.gz" it is served as
    // "app.tar.gz.sig", unencoded, while the manifest carries it in Base64.
    if (ctx.st.release && name == ctx.st.release->package_name + ".sig") {
        return Reply{200, ctx.st.release->signature_file, "text/plain", {}};
    }
    return error_reply(404, "NotFound", "No such package");
}

Route open_route(std::string method, const std::string& pattern, Handler handler) {
    return Route{std::move(method), std::regex(pattern), false, false,
                 BodyRule::None,    std::move(handler)};
}

} // namespace

std::vector<Route> make_web_routes() {
    return {open_route("GET", "/", web_home), open_route("GET", "/desktop-auth", desktop_auth)};
}

std::vector<Route> make_update_routes() {
    return {open_route("GET", "/latest.json", latest_json),
            open_route("GET", "/packages/([^/]+)", package)};
}

} // namespace vantel::standin
