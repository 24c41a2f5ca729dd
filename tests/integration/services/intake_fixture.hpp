#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "database/connection.hpp"
#include "framework/recording_app_handle.hpp"
#include "lib/app_state.hpp"
#include "services/api_client.hpp"
#include "standin/standin_server.hpp"
#include "unit/lib/log_capture.hpp"

namespace vantel::services::testing {

// A signed-in API client against the in-process stand-in, and a temp folder for local files.
class IntakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start());
        const auto user = server_.add_user("ann@firm.test", "Ann Example");
        api_ = std::make_shared<ApiClient>(
            platform::InstallationSettings{server_.api_base_url(), server_.desktop_secret()},
            std::make_shared<utils::MemorySecretBackend>());
        api_->set_app_handle(app_);
        const auto tokens = server_.issue_tokens(user);
        api_->set_access_token(tokens.access_token);
        api_->set_refresh_token(tokens.refresh_token);
    }

    // Opens a store in the temp folder and hands it, with the API client, to `state`.
    void attach_store_and_client(lib::AppState& state) {
        auto db = database::open_database(dir_.path() / "vantel.db");
        ASSERT_TRUE(db);
        state.db = *db;
        state.api_client = api_;
    }

    std::filesystem::path write_file(const std::string& name, const std::string& content) {
        const auto path = dir_.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Holds the first upload-slot request (up to 30 s) until the fault is removed: an upload
    // stays in flight meanwhile.
    standin::FaultId hold_first_upload_slot() {
        standin::Fault hold;
        hold.method = "POST";
        hold.path_pattern = "/files/upload-url$";
        hold.delay = std::chrono::seconds(30);
        return server_.add_fault(hold.nth_call(1));
    }

    // The JSON body of the only request that matches.
    nlohmann::json only_body(std::string_view method, std::string_view pattern) const {
        const auto found = server_.requests(method, pattern);
        EXPECT_EQ(found.size(), 1u) << pattern;
        return found.empty() ? nlohmann::json() : nlohmann::json::parse(found[0].body);
    }

    standin::StandinServer server_;
    std::shared_ptr<framework::RecordingAppHandle> app_ =
        std::make_shared<framework::RecordingAppHandle>();
    std::shared_ptr<ApiClient> api_;
    vantel::testing::TempDir dir_;
};

} // namespace vantel::services::testing
