/*
 * Follows a call from the page: parse_ipc_message turns text into an id, a command and arguments,
 * PermissionList decides whether the origin may run the command, and Router hands it to a plug-in
 * or the application's handler. The gate and router tests share one list parsed from the
 * repository's permissions.json, so changed grants there can change results here. RouterFixture
 * records which handler ran as well as the reply, which shows that a refused call reaches no
 * handler. The message tests don't use the list.
 */
#include <gtest/gtest.h>

#include "framework/bridge.hpp"
#include "framework/permissions.hpp"
#include "framework_test_support.hpp"

namespace vantel::framework {
namespace {

const PermissionList& list() {
    // Parsed once, on first use, and then shared by reference. If the file can't be parsed,
    // value() throws and the test that asked for the list fails.
    static const PermissionList permissions =
        PermissionList::parse(testing::config_file("permissions.json")).value();
    return permissions;
}

const CallOrigin kMainLocal{"main", "main", true, "vantel-app://app/index.html"};
const CallOrigin kOtherWindow{"settings", "settings", true, "vantel-app://app/index.html"};
// Has the same labels as kMainLocal and differs in the local flag and the address, so a refusal
// shows that the right window name alone is not enough.
const CallOrigin kMainRemote{"main", "main", false, "https://evil.example/"};

TEST(PermissionList, HoldsTheGrantedCommands) {
    // Pins the number of granted commands; adding or removing one in permissions.json means
    // updating it.
    EXPECT_EQ(list().allowed().size(), 124U);
    EXPECT_EQ(list().allowed().at("plugin:event|emit").size(), 3U);
    EXPECT_EQ(list().allowed().at("plugin:event|unlisten").size(), 2U);
    // The successful result of check is what scopes_of needs, so scopes can be looked up only for
    // a call that passed the gate.
    const auto scopes = list().scopes_of(list().check("plugin:shell|open", kMainLocal).value());
    ASSERT_EQ(scopes.size(), 1U);
    EXPECT_EQ(scopes[0].allow.size(), 4U);
    EXPECT_TRUE(scopes[0].deny.empty());
}

TEST(PermissionList, GateTable) {
    struct Case {
        std::string command;
        CallOrigin origin;
        bool allowed;
    };
    // Plug-in commands need a grant that fits the window: the updater check passes from "main" but
    // not from "settings". Commands without the "plugin:" prefix pass from both local windows,
    // even unknown ones. The remote origin is refused for both kinds.
    const std::vector<Case> cases{
        {"plugin:updater|check", kMainLocal, true},   {"plugin:event|emit", kMainLocal, true},
        {"plugin:event|listen", kMainLocal, true},    {"plugin:dialog|open", kMainLocal, true},
        {"plugin:process|restart", kMainLocal, true}, {"plugin:updater|check", kOtherWindow, false},
        {"plugin:updater|check", kMainRemote, false}, {"plugin:fs|open", kMainLocal, false},
        {"plugin:shell|execute", kMainLocal, false},  {"plugin:window|close", kMainLocal, false},
        {"plugin:dialog|ask", kMainLocal, false},     {"plugin:nosuch|thing", kMainLocal, false},
        {"get_auth_state", kMainLocal, true},         {"get_auth_state", kOtherWindow, true},
        {"no_such_command", kMainLocal, true}, // the command table refuses it later
        {"get_auth_state", kMainRemote, false},
    };
    for (const auto& c : cases) {
        auto result = list().check(c.command, c.origin);
        EXPECT_EQ(result.has_value(), c.allowed) << c.command << " from " << c.origin.window;
        if (!c.allowed) {
            EXPECT_EQ(result.error(), "Command " + c.command + " not allowed by ACL");
        }
    }
}

TEST(PermissionList, WildcardLabels) {
    EXPECT_TRUE(wildcard_match("main", "main"));
    // The pattern must cover the whole label: neither a longer label nor a shorter one matches.
    EXPECT_FALSE(wildcard_match("main", "main2"));
    EXPECT_FALSE(wildcard_match("main", "mai"));
    EXPECT_TRUE(wildcard_match("*", "anything"));
    EXPECT_TRUE(wildcard_match("pop-*", "pop-1"));
    EXPECT_TRUE(wildcard_match("m?in", "main"));
    EXPECT_FALSE(wildcard_match("pop-*", "main"));
}

TEST(PermissionList, BadListsAreRefused) {
    // The first text has an array where the list object belongs; the second has an entry that
    // gives windows and nothing else.
    EXPECT_FALSE(PermissionList::parse("[]").has_value());
    EXPECT_FALSE(PermissionList::parse(R"({"allow": [{"windows": ["main"]}]})").has_value());
}

// Dispatch after the gate: plug-ins, their commands, the application's handler.
struct RouterFixture : ::testing::Test {
    Router router{list()};
    std::vector<std::string> ran;
    CommandResult last;
    // Keeps the latest answer in `last`. The tests read it straight after dispatch, so the
    // handlers here must reply before they return.
    Reply reply = [this](CommandResult r) { last = std::move(r); };

    void SetUp() override {
        router.add_plugin(Plugin{"dialog", {{"open", [this](PluginCall call) {
                                                 ran.push_back("dialog:" + call.command);
                                                 call.reply(nullptr);
                                             }}}});
        router.add_plugin(Plugin{"shell", {{"open", [this](PluginCall call) {
                                                // Records the number of scopes passed along with the
                                                // call. "shell:1" in the table below agrees with the
                                                // single scope found in HoldsTheGrantedCommands.
                                                ran.push_back("shell:" +
                                                              std::to_string(call.scopes.size()));
                                                call.reply(nullptr);
                                            }}}});
        router.set_invoke_handler([this](const std::string& command, nlohmann::json args, Reply r) {
            // Adds the dumped arguments to the name, so an empty object shows up as "{}", as in
            // "app:nope{}".
            ran.push_back("app:" + command + args.dump());
            if (command == "is_on_demand_supported") {
                r(false);
            } else {
                r(std::unexpected("Command " + command + " not found"));
            }
        });
    }
};

TEST_F(RouterFixture, DispatchTable) {
    struct Case {
        std::string command;
        CallOrigin origin;
        CommandResult answer;
        std::vector<std::string> ran;
    };
    // The permission check comes before the lookup. "dialog|save" and "tray|new" pass it and fail
    // because no such command or plug-in is registered here, while "dialog|ask" is already stopped
    // by the gate. An unknown application command does reach the handler, which refuses it itself.
    const std::vector<Case> cases{
        {"plugin:dialog|open", kMainLocal, nullptr, {"dialog:open"}},
        {"plugin:shell|open", kMainLocal, nullptr, {"shell:1"}},
        {"plugin:dialog|save", kMainLocal, std::unexpected("Command save not found"), {}},
        {"plugin:tray|new", kMainLocal, std::unexpected("plugin tray not found"), {}},
        {"plugin:dialog|ask",
         kMainLocal,
         std::unexpected("Command plugin:dialog|ask not allowed by ACL"),
         {}},
        {"plugin:dialog|open",
         kOtherWindow,
         std::unexpected("Command plugin:dialog|open not allowed by ACL"),
         {}},
        {"is_on_demand_supported", kMainLocal, false, {"app:is_on_demand_supported{}"}},
        {"is_on_demand_supported",
         kMainRemote,
         std::unexpected("Command is_on_demand_supported not allowed by ACL"),
         {}},
        {"nope", kMainLocal, std::unexpected("Command nope not found"), {"app:nope{}"}},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so an empty expected list proves that no handler ran for that
        // call.
        ran.clear();
        router.dispatch(c.command, nlohmann::json::object(), c.origin, reply);
        EXPECT_EQ(last, c.answer) << c.command;
        EXPECT_EQ(ran, c.ran) << c.command;
    }
}

TEST(IpcMessage, ParsesCalls) {
    auto call = parse_ipc_message(R"({"id": 7, "cmd": "get_settings", "args": {"a": 1}})");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->id, nlohmann::json(7));
    EXPECT_EQ(call->cmd, "get_settings");
    EXPECT_EQ(call->args, nlohmann::json({{"a", 1}}));
    // Without "args" the call gets an empty object, not null.
    EXPECT_EQ(parse_ipc_message(R"({"id": 1, "cmd": "x"})")->args, nlohmann::json::object());
    // Any integer or short text is an id the answer can carry back.
    EXPECT_EQ(parse_ipc_message(R"({"id": -1, "cmd": "x"})")->id, nlohmann::json(-1));
    EXPECT_EQ(parse_ipc_message(R"({"id": "1", "cmd": "x"})")->id, nlohmann::json("1"));
}

// Every message with a usable id is answered; the rest are dropped.
TEST(IpcMessage, RefusalsCarryTheIdWhenThereIsOne) {
    // A million nested arrays: the parser must refuse them with an error instead of running out of
    // stack.
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    struct Case {
        std::string text;
        std::optional<nlohmann::json> id;
        std::string error;
    };
    // An id is handed back even when a later part of the message is bad, as with the lone
    // surrogate after id 3. A message broken at its outer level, such as by the trailing comma
    // after id 8, yields none. With a repeated "cmd" the error names the first one, x. Duplicate
    // fields are refused at the top level, in the arguments and inside a nested request.
    const std::vector<Case> cases{
        {"", std::nullopt, "The message could not be read: malformed JSON"},
        {"[]", std::nullopt, "the message is not a JSON object"},
        {R"({"cmd": "x"})", std::nullopt, "the message lacks a usable id"},
        {R"({"id": 1.5, "cmd": "x"})", std::nullopt, "the message lacks a usable id"},
        {R"({"id": {}, "cmd": "x"})", std::nullopt, "the message lacks a usable id"},
        {R"({"id": 1, "cmd": 5})", 1, "The message names no command"},
        {R"({"id":3,"cmd":"get_file_info","args":{"fileId":"a\ud800b"}})", 3,
         "Command get_file_info could not be read: malformed JSON"},
        {R"({"id":"k","cmd":"open_file","args":{"fileId":"a","fileId":"b"}})", "k",
         "invalid args `fileId` for command `open_file`: duplicate field \"fileId\""},
        {R"({"id":4,"cmd":"exchange_code","args":{"request":{"code":"a","code":"b"}}})", 4,
         "invalid args `request` for command `exchange_code`: duplicate field \"code\""},
        {R"({"id":5,"cmd":"x","cmd":"y"})", 5,
         "Command x could not be read: duplicate field \"cmd\""},
        {R"({"id":6,"cmd":"unknown","args":)" + deep + "}", 6,
         "Command unknown could not be read: args[0][0]"},
        {R"({"id":7,"cmd":"x","args":{"a":)" + deep + "}}", 7,
         "invalid args `a` for command `x`: [0][0][0]"},
        {R"({"id":12345678901234567890123,"cmd":"x",})", std::nullopt,
         "The message could not be read: malformed JSON"},
        {R"({"cmd":"x","id":8,})", std::nullopt, "The message could not be read: malformed JSON"},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters so that a failure doesn't print the two million brackets of the
        // deep cases.
        SCOPED_TRACE(c.text.substr(0, 80));
        const auto parsed = parse_ipc_message(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().id, c.id);
        // Compares only the beginning, because the message may go on: for deep nesting the
        // expected text is just the start of the path to the refused place.
        EXPECT_EQ(parsed.error().error.substr(0, c.error.size()), c.error);
    }
}

} // namespace
} // namespace vantel::framework
