#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "database/connection.hpp"

namespace vantel::database::testing {

// A fresh temp folder per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("vantel-db-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs raw SQL on an open store (for fixtures the public methods cannot write).
inline void exec_sql(Database& db, const std::string& sql) {
    auto done = db.with_connection([&](Connection& c) { return c.execute(sql); });
    ASSERT_TRUE(done) << sql << ": " << done.error().to_string();
}

// Runs a query yielding one integer.
inline std::int64_t query_number(Database& db, const std::string& sql) {
    auto value = db.with_connection([&](Connection& c) { return query_int64(c, sql); });
    EXPECT_TRUE(value) << sql << ": " << (value ? "" : value.error().to_string());
    return value.value_or(-1);
}

// A store opened on a fresh file "vantel.db" in a temp folder.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_database(db_path());
        ASSERT_TRUE(opened) << opened.error().to_string();
        db_ = *opened;
    }
    [[nodiscard]] std::filesystem::path db_path() const { return dir_.path() / "vantel.db"; }
    Database& db() { return *db_; }

    TempDir dir_;
    std::shared_ptr<Database> db_;
};

inline SyncStateRecord file_row(std::string id, std::string local_path) {
    SyncStateRecord row;
    row.id = std::move(id);
    row.type = "file";
    row.account_id = "acc-1";
    row.name = std::filesystem::path(local_path).filename().string();
    row.local_path = std::move(local_path);
    return row;
}

} // namespace vantel::database::testing
