#include <gtest/gtest.h>

#include <fmt/format.h>
#include <set>

#include "commands/auth_commands.hpp"
#include "commands/command_table.hpp"
#include "framework/recording_app_handle.hpp"
#include "lib/app_state.hpp"

namespace vantel::lib {
namespace {

using nlohmann::json;

struct Answer {
    std::optional<nlohmann::ordered_json> value;
    std::optional<std::string> error;
};

// Runs a call through the table with the task run inline; records how it was answered.
struct Harness {
    CommandTable table = CommandTable::standard();
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    std::shared_ptr<framework::RecordingAppHandle> app =
        std::make_shared<framework::RecordingAppHandle>();
    int spawned = 0;

    std::pair<bool, Answer>
    call(const std::string& name,
         std::variant<json, std::vector<std::uint8_t>> payload = json::object()) {
        Answer answer;
        CommandCall call{name, std::move(payload), app, [&](CommandResult result) {
                             if (result) {
                                 answer.value = std::move(*result);
                             } else {
                                 answer.error = std::move(result.error());
                             }
                         }};
        const bool found = table.invoke(std::move(call), state, [&](std::function<void()> job) {
            ++spawned;
            job();
        });
        return {found, answer};
    }
};

TEST(CommandTable, HoldsTheFiftyThreeCommandsInOrder) {
    const auto table = CommandTable::standard();
    ASSERT_EQ(table.rows().size(), 53u);
    EXPECT_EQ(table.rows().front().name, "exchange_code");
    EXPECT_EQ(table.rows()[29].name, "is_on_demand_supported");
    EXPECT_EQ(table.rows().back().name, "scanner_save_settings");
    std::set<std::string_view> names;
    std::set<std::size_t> with_app;
    std::set<std::size_t> without_state;
    for (std::size_t i = 0; i < table.rows().size(); ++i) {
        const auto& row = table.rows()[i];
        names.insert(row.name);
        if (row.takes_app) {
            with_app.insert(i + 1);
        }
        if (!row.takes_state) {
            without_state.insert(i + 1);
        }
    }
    EXPECT_EQ(names.size(), 53u);
    EXPECT_EQ(with_app, (std::set<std::size_t>{1, 2, 3, 5, 15, 23, 27, 29, 38, 40, 42, 43, 46}));
    // bulk_scan_directory (36) keeps the folder it walked, which bounds what an upload may take.
    EXPECT_EQ(without_state, (std::set<std::size_t>{7, 29, 30}));
}

TEST(CommandTable, MatchesNamesExactly) {
    Harness h;
    for (const char* name : {"GetSettings", "Get_settings", "get_settings ", "get", "unknown"}) {
        SCOPED_TRACE(name);
        const auto [found, answer] = h.call(name);
        EXPECT_FALSE(found);
        EXPECT_FALSE(answer.value || answer.error);
    }
    EXPECT_EQ(h.spawned, 0);
    EXPECT_NE(h.table.find("get_settings"), nullptr);
}

TEST(CommandTable, AnswersOnDemandSupportAtOnce) {
    Harness h;
    for (auto payload : std::vector<std::variant<json, std::vector<std::uint8_t>>>{
             json::object(), json{{"anything", 1}}, std::vector<std::uint8_t>{1, 2}}) {
        const auto [found, answer] = h.call("is_on_demand_supported", payload);
        EXPECT_TRUE(found);
        EXPECT_EQ(answer.value, nlohmann::ordered_json(false));
    }
    EXPECT_EQ(h.spawned, 0);
}

TEST(CommandTable, RejectsArgumentsNamingTheFirstFailingKey) {
    struct Case {
        const char* command;
        json args;
        std::string error;
    };
    const std::string limit = "invalid args `limit` for command `get_recent_activity`: ";
    const std::vector<Case> cases = {
        {"get_recent_activity", {{"limit", -1}}, limit + "integer out of range"},
        {"get_recent_activity",
         {{"limit", 1.5}},
         limit + "expected an integer, found a fractional number"},
        {"get_recent_activity", {{"limit", "20"}}, limit + "expected an integer, found string"},
        {"get_recent_activity", {{"limit", 4294967296}}, limit + "integer out of range"},
        {"resolve_conflict", json::object(),
         "invalid args `fileId` for command `resolve_conflict`: command resolve_conflict missing "
         "required key fileId"},
        {"resolve_conflict",
         {{"fileId", "f"}},
         "invalid args `resolution` for command `resolve_conflict`: command resolve_conflict "
         "missing required key resolution"},
        {"open_file",
         {{"fileid", "f"}},
         "invalid args `fileId` for command `open_file`: command open_file missing required key "
         "fileId"},
        {"open_file",
         {{"fileId", 7}},
         "invalid args `fileId` for command `open_file`: expected a string, found an integer"},
        {"set_print_enabled",
         {{"enabled", "true"}},
         "invalid args `enabled` for command `set_print_enabled`: expected a boolean, found "
         "string"},
        {"get_file_names",
         {{"fileIds", json::array({"a", 2})}},
         "invalid args `fileIds` for command `get_file_names`: [1]: expected a string, found "
         "an integer"},
        {"bulk_match_contacts",
         {{"scanResult", json::array()}},
         "invalid args `scanResult` for command `bulk_match_contacts`: expected an object, "
         "found array"},
        {"exchange_code",
         {{"request", {{"code", "c"}, {"state", "s"}}}},
         "invalid args `request` for command `exchange_code`: code_verifier: missing required "
         "field"},
        {"exchange_code",
         {{"request", {{"code", "c"}, {"code_verifier", 1}, {"state", "s"}}}},
         "invalid args `request` for command `exchange_code`: code_verifier: expected a string, "
         "found an integer"},
        {"open_file",
         {{"fileId", nullptr}},
         "invalid args `fileId` for command `open_file`: expected a string, found null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        Harness h;
        const auto [found, answer] = h.call(c.command, c.args);
        EXPECT_TRUE(found);
        EXPECT_FALSE(answer.value);
        EXPECT_EQ(answer.error, c.error);
    }
}

TEST(CommandTable, RejectsABytesPayloadForKeyedArguments) {
    Harness h;
    const auto [found, answer] = h.call("open_file", std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_TRUE(found);
    EXPECT_EQ(answer.error,
              "invalid args `fileId` for command `open_file`: command open_file "
              "expected a value for key fileId but the IPC call used a bytes payload");
}

TEST(CommandTable, HandsDecodedArgumentsToTheBody) {
    using commands::command;
    std::vector<std::optional<std::uint32_t>> limits;
    std::vector<std::string> codes;
    std::vector<CommandRow> rows;
    rows.push_back(command("get_recent_activity", commands::kState)
                       .arg<std::optional<std::uint32_t>>("limit")
                       .body([&](const CommandContext& context,
                                 std::optional<std::uint32_t> limit) -> CommandResult {
                           EXPECT_TRUE(context.state);
                           EXPECT_FALSE(context.app); // this row does not take the handle
                           limits.push_back(limit);
                           return nlohmann::ordered_json{{"items", json::array()}};
                       }));
    rows.push_back(command("exchange_code", commands::kAppAndState)
                       .arg<commands::ExchangeCodeRequest>("request")
                       .body([&](const CommandContext& context,
                                 const commands::ExchangeCodeRequest& request) -> CommandResult {
                           EXPECT_TRUE(context.app);
                           codes.push_back(request.code + "/" + request.code_verifier + "/" +
                                           request.state);
                           return std::unexpected(std::string("refused"));
                       }));
    Harness h;
    h.table = CommandTable(std::move(rows));
    for (const json& args : {json::object(), json{{"limit", nullptr}}, json{{"limit", 20}},
                             json{{"limit", 4294967295u}, {"other", "ignored"}}}) {
        const auto [found, answer] = h.call("get_recent_activity", args);
        EXPECT_EQ(answer.value, (nlohmann::ordered_json{{"items", json::array()}}));
    }
    EXPECT_EQ(limits, (std::vector<std::optional<std::uint32_t>>{std::nullopt, std::nullopt, 20u,
                                                                 4294967295u}));
    const auto refused = h.call(
        "exchange_code",
        json{{"request", {{"code", "c"}, {"code_verifier", "v"}, {"state", "s"}, {"x", 1}}}});
    EXPECT_EQ(refused.second.error, "refused");
    EXPECT_EQ(codes, std::vector<std::string>{"c/v/s"});
}

TEST(CommandTable, AnswersWhatABodyThrowsAndKeepsItsKeyOrder) {
    using commands::command;
    std::vector<CommandRow> rows;
    rows.push_back(command("boom", commands::kState)
                       .arg<std::string>("kind")
                       .body([](const CommandContext&, const std::string& kind) -> CommandResult {
                           if (kind == "runtime") {
                               throw std::runtime_error("store went away");
                           }
                           if (kind == "other") {
                               throw 42;
                           }
                           nlohmann::ordered_json answer;
                           answer["zeta"] = 1;
                           answer["alpha"] = 2;
                           return answer;
                       }));
    Harness h;
    h.table = CommandTable(std::move(rows));
    EXPECT_EQ(h.call("boom", json{{"kind", "runtime"}}).second.error,
              "Command boom failed: store went away");
    EXPECT_EQ(h.call("boom", json{{"kind", "other"}}).second.error,
              "Command boom failed: unknown error");
    EXPECT_EQ(h.call("boom", json{{"kind", "fine"}}).second.value->dump(),
              R"({"zeta":1,"alpha":2})");
}

TEST(CommandTable, CommandsWithoutABodyAreNotAvailableYet) {
    Harness h;
    std::size_t unbuilt = 0;
    for (const auto& row : h.table.rows()) {
        if (row.immediate || row.built) {
            continue;
        }
        ++unbuilt;
        // Only rows without keyed arguments: the others are refused by their readers first.
        if (!row.keys.empty()) {
            continue;
        }
        const auto [found, answer] = h.call(std::string(row.name));
        EXPECT_EQ(answer.error, fmt::format("Command {} is not available yet", row.name));
    }
    EXPECT_EQ(unbuilt, 0u) << "every command has its body";
}

} // namespace
} // namespace vantel::lib
