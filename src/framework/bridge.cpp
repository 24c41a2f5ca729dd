/*
 * Reads the page's messages into requests and routes each command to its handler.
 * parse_ipc_message works on the strictly parsed document; when parsing fails, a small scanner
 * recovers the id and command from the start of the text, so that the refusal can still name the
 * call it belongs to. Router::dispatch checks permissions first, then hands the call to the
 * general invoke function or, for names starting with "plugin:", to a registered plug-in command.
 * It either sends an error through the reply itself or passes the reply on.
 */
#include "framework/bridge.hpp"

#include <fmt/format.h>

#include "utils/json_decode.hpp"

namespace vantel::framework {

namespace {

constexpr std::size_t kMaxTextId = 256;

// Fractions, booleans and null are refused as ids. The string test must come first, because
// get_ref throws on another type.
bool usable_id(const nlohmann::json& id) {
    return id.is_number_integer() ||
           (id.is_string() && id.get_ref<const std::string&>().size() <= kMaxTextId);
}

// The prefix scanner below: skips white space, then reads an expected character.
struct Scanner {
    std::string_view text;
    // Index of the next unread character.
    std::size_t at = 0;

    void skip_space() {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
            ++at;
        }
    }
    // White space is consumed even when the character does not match; only a match moves past the
    // character itself.
    bool take(char c) {
        skip_space();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    // A JSON string without escapes, of at most `limit` bytes.
    std::optional<std::string> plain_string(std::size_t limit) {
        if (!take('"')) {
            return std::nullopt;
        }
        const auto end = text.find('"', at);
        if (end == std::string_view::npos || end - at > limit) {
            return std::nullopt;
        }
        const auto value = text.substr(at, end - at);
        // The quote found above may itself be an escaped one, so a backslash makes the end
        // uncertain and the string is given up.
        if (value.find('\\') != std::string_view::npos) {
            return std::nullopt;
        }
        at = end + 1;
        return std::string(value);
    }
    // An integer of at most 19 digits with an optional minus sign.
    std::optional<nlohmann::json> integer() {
        skip_space();
        const auto start = at;
        if (at < text.size() && text[at] == '-') {
            ++at;
        }
        const auto digits = at;
        // Stops after 19 digits, which fit an unsigned 64-bit number. The test below then refuses
        // a 20th digit rather than returning a shortened id, and also a minus sign with no digits.
        while (at < text.size() && at - digits < 19 && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        if (at == digits || (at < text.size() && text[at] >= '0' && text[at] <= '9')) {
            return std::nullopt;
        }
        return nlohmann::json::parse(text.substr(start, at - start), nullptr, false);
    }
};

// The id and command name of a message that does not parse, read from its first two members.
// Nothing when it does not start as the page's bridge writes it.
std::pair<std::optional<nlohmann::json>, std::optional<std::string>>
leading_id_and_command(std::string_view text) {
    Scanner scan{text};
    // The members must stand in this order: {"id":7,"cmd":"save","args":{ gives 7 and "save" even
    // though the text breaks off.
    if (!scan.take('{') || scan.plain_string(2) != "id" || !scan.take(':')) {
        return {};
    }
    std::optional<nlohmann::json> id;
    scan.skip_space();
    if (scan.at < text.size() && text[scan.at] == '"') {
        if (auto value = scan.plain_string(kMaxTextId)) {
            id = nlohmann::json(*value);
        }
    } else {
        id = scan.integer();
    }
    // An integer such as 007 passes the digit scan but is not valid JSON, so it arrives here
    // discarded.
    if (!id || id->is_discarded()) {
        return {};
    }
    std::optional<std::string> cmd;
    // A failure from here on loses only the command name; the id is still returned.
    if (scan.take(',') && scan.plain_string(3) == "cmd" && scan.take(':')) {
        cmd = scan.plain_string(512);
    }
    return {id, cmd};
}

// The answer to a message that is not valid JSON or breaks the strict rules.
std::string unreadable_text(const std::optional<std::string>& cmd,
                            const utils::json_decode::DecodeError& error) {
    // A fault inside the arguments names the argument, as the command table does.
    constexpr std::string_view kDuplicate = "duplicate field \"";
    if (cmd && error.path == "args" && error.message.starts_with(kDuplicate)) {
        // Cuts the key out of the message: duplicate field "name" loses the prefix and the closing
        // quote, leaving name.
        const auto key = std::string_view(error.message).substr(kDuplicate.size());
        return invalid_args_text(*cmd, key.substr(0, key.size() - 1), error.message);
    }
    constexpr std::string_view kArgs = "args.";
    if (cmd && std::string_view(error.path).starts_with(kArgs)) {
        // Splits the path at the first dot or bracket. "args.filter.name[2]" gives the key
        // "filter" and the inner path "name[2]"; "args.ids[3]" gives "ids" and "[3]", as only a
        // leading dot is dropped.
        const auto rest = std::string_view(error.path).substr(kArgs.size());
        const auto end = rest.find_first_of(".[");
        const auto key = rest.substr(0, end);
        auto inner = end == std::string_view::npos ? std::string() : std::string(rest.substr(end));
        if (!inner.empty() && inner.front() == '.') {
            inner.erase(0, 1);
        }
        return invalid_args_text(*cmd, key,
                                 utils::json_decode::DecodeError{inner, error.message}.to_string());
    }
    // The command is known but the fault matched neither argument form above.
    if (cmd) {
        return fmt::format("Command {} could not be read: {}", *cmd, error.to_string());
    }
    return fmt::format("The message could not be read: {}", error.to_string());
}

} // namespace

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::expected<IpcRequest, IpcRefusal> parse_ipc_message(std::string_view text) {
    auto doc = utils::json_decode::parse(text);
    if (!doc) {
        auto [id, cmd] = leading_id_and_command(text);
        return std::unexpected(IpcRefusal{std::move(id), unreadable_text(cmd, doc.error())});
    }
    if (!doc->is_object()) {
        return std::unexpected(IpcRefusal{std::nullopt, "the message is not a JSON object"});
    }
    const auto id = doc->find("id");
    // Without a usable id the refusal carries none; the refusals after this point can give it
    // back.
    if (id == doc->end() || !usable_id(*id)) {
        return std::unexpected(IpcRefusal{std::nullopt, "the message lacks a usable id"});
    }
    const auto cmd = doc->find("cmd");
    if (cmd == doc->end() || !cmd->is_string()) {
        return std::unexpected(IpcRefusal{*id, "The message names no command"});
    }
    IpcRequest request{*id, cmd->get<std::string>(), nlohmann::json::object()};
    // Missing and null arguments both become an empty object. Another type, such as an array, is
    // passed on unchanged.
    if (const auto args = doc->find("args"); args != doc->end() && !args->is_null()) {
        // Moves out of the parsed document, which is fine because id and command were copied just
        // above.
        request.args = std::move(*args);
    }
    return request;
}

void Router::add_plugin(Plugin plugin) {
    // The name is copied first because the plug-in is moved in the next call. Adding a name again
    // replaces the whole entry, overrides included, so override_command has to come after
    // add_plugin.
    auto name = plugin.name;
    plugins_.insert_or_assign(std::move(name), std::move(plugin));
}

void Router::override_command(const std::string& plugin, const std::string& command,
                              PluginCommand body) {
    // Creates the plug-in when it is not registered yet; otherwise only this one command changes
    // and the others stay.
    auto& entry = plugins_[plugin];
    entry.name = plugin;
    entry.commands.insert_or_assign(command, std::move(body));
}

bool Router::has_plugin(const std::string& name) const {
    return plugins_.contains(name);
}

void Router::dispatch(const std::string& command, nlohmann::json args, const CallOrigin& origin,
                      Reply reply) const {
    // Runs before any lookup, so a refused command gets the permission error whether or not it
    // exists.
    auto grants = permissions_.check(command, origin);
    if (!grants) {
        reply(std::unexpected(grants.error()));
        return;
    }
    constexpr std::string_view kPrefix = "plugin:";
    if (!command.starts_with(kPrefix)) {
        // With no invoke function set, every command without the prefix is answered as not found.
        if (!invoke_) {
            reply(std::unexpected(fmt::format("Command {} not found", command)));
            return;
        }
        invoke_(command, std::move(args), std::move(reply));
        return;
    }
    const auto rest = std::string_view(command).substr(kPrefix.size());
    // "plugin:fs|read" gives the plug-in "fs" and the command "read". Without a bar the whole rest
    // is the plug-in name and the command is empty.
    const auto bar = rest.find('|');
    const auto plugin_name = std::string(rest.substr(0, bar));
    const auto name =
        bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
    const auto plugin = plugins_.find(plugin_name);
    if (plugin == plugins_.end()) {
        reply(std::unexpected(fmt::format("plugin {} not found", plugin_name)));
        return;
    }
    const auto handler = plugin->second.commands.find(name);
    if (handler == plugin->second.commands.end()) {
        reply(std::unexpected(fmt::format("Command {} not found", name)));
        return;
    }
    // The handler gets the short and the full command name, plus the scopes of the grants that
    // admitted the call. The reply moves along, so dispatch cannot answer after this.
    handler->second(PluginCall{name, command, std::move(args), permissions_.scopes_of(*grants),
                               origin, std::move(reply)});
}

std::string to_js_literal(const nlohmann::ordered_json& value) {
    // Writes one line and leaves non-ASCII text unescaped. Invalid UTF-8 is replaced by U+FFFD,
    // where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace vantel::framework
