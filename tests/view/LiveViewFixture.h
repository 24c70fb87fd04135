/*
 * Builds the whole view for each test and takes it down again. SetUp works from the bottom up:
 * simulator settings, module, history and imaging, then the acquisition over them, which it
 * starts. A test that needs HTTP calls Serve, which runs the server on a thread of its own and
 * returns a client; the other helpers send requests through that client. Imaging and server are
 * given the same frame slot. TearDown ends the server and its thread before it destroys the
 * acquisition and what that was built on.
 */
#pragma once

// A live acquisition on the simulated board (one plane wave over the wire phantom, 15 mm deep)
// and the live view's server over it, for tests that send it real HTTP requests.
#include <IOstrel.h>
#include <Ostrel.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "FrameHistory.h"
#include "FrameSlot.h"
#include "HealthPoll.h"
#include "LiveAcquisition.h"
#include "LiveImaging.h"
#include "PlanMemory.h"
#include "ViewServer.h"
#include "sim/config/BoardSetup.h"
#include "sim/config/SimConfig.h"

namespace live_view_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr size_t HISTORY = 4;
constexpr float PIXEL = 0.2f;          // mm
constexpr uint64_t MEMORY = 256 * MB;  // the view's memory budget

// Tries the check every 50 ms and gives false once the limit has passed. The time is looked at
// only between tries, so a check that blocks can overrun it.
template <typename Check>
bool Eventually(Check check, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class LiveViewFixture : public testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run at the same time out of each other's
        // folders.
        folder_ = fs::path(testing::TempDir()) /
                  ("view-" + std::to_string(getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        sim::ConfigureFromOutside(nullptr, "medium=wires,pace=realtime");
        // Stops the test here if the settings text was not accepted, before a board is built from
        // it.
        ASSERT_EQ(sim::ConfigurationError(), "");
        options_.angles = 1;
        options_.depth = 15;
        const sim::BoardSettings board = SelectMedium(0, options_);
        module_.reset(GetOstrel(0));
        for (int step = 1; step <= 4; ++step) module_->Initialize(step);
        history_ = std::make_unique<FrameHistory>(HISTORY, folder_.string());
        imaging_ = std::make_unique<LiveImaging>(frames_, PIXEL);
        acquisition_ = std::make_unique<LiveAcquisition>(*module_, options_, board,
                                                         sim::MediumOf(board), 50.0f, MEMORY,
                                                         LiveParts{*imaging_, *history_, health_});
        acquisition_->Start();
    }

    void TearDown() override {
        // Stop comes before the join, which waits for Listen to return. A test that never called
        // Serve has neither server nor running thread, hence both checks.
        if (server_) server_->Stop();
        if (listener_.joinable()) listener_.join();
        server_.reset();
        // The acquisition was given the imaging and the module, so it goes before them.
        acquisition_.reset();
        imaging_.reset();
        module_.reset();
        fs::remove_all(folder_);
    }

    // Serves on `address` (a free port) until the test ends; a client for it.
    httplib::Client Serve(const std::string& address = "127.0.0.1", AccessRule rule = AccessRule(),
                          ConnectionRules connections = {}) {
        // Call this once per test: assigning to listener_ while it still holds a running thread
        // terminates the process.
        server_ = std::make_unique<ViewServer>(ViewParts{*acquisition_, frames_, *history_},
                                               std::move(rule), connections);
        // Binding happens before the thread starts, so the port is known and reserved by the time
        // the client is made.
        port_ = server_->Bind(address, 0);
        const int port = port_;
        listener_ = std::thread([this] { server_->Listen(); });
        httplib::Client client(address, port);
        client.set_read_timeout(30, 0);
        return client;
    }

    // A frame newer than `after`: the server answers 204 when none came within its wait, and the
    // page asks again, as this does (a loaded machine may take longer than one wait).
    static httplib::Result NextFrame(httplib::Client& client, const std::string& query) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (true) {
            httplib::Result response = client.Get(("/frame?" + query).c_str());
            // A failed request or any status but 204 is returned at once. After 60 s even a 204 is
            // returned, so callers must check the result.
            if (!response || response->status != 204 || std::chrono::steady_clock::now() > end) {
                return response;
            }
        }
    }

    nlohmann::json Status(httplib::Client& client) {
        const auto response = client.Get("/status");
        // Gives a null JSON value when there is no usable answer.
        if (!response || response->status != 200) return {};
        return nlohmann::json::parse(response->body);
    }

    static nlohmann::json Post(httplib::Client& client, const std::string& path,
                               const nlohmann::json& body, int expected) {
        const auto response = client.Post(path.c_str(), body.dump(), "application/json");
        EXPECT_TRUE(response);
        if (!response) return {};
        EXPECT_EQ(response->status, expected)
            << path << " " << body.dump() << ": " << response->body;
        // A wrong status is reported but the body is still parsed, so refusals must carry JSON
        // too; anything else throws.
        return nlohmann::json::parse(response->body);
    }

    fs::path folder_;
    std::unique_ptr<IOstrel> module_;
    AcquisitionOptions options_;
    // The slot and the health poll are plain members, so they outlive the objects TearDown resets.
    FrameSlot frames_;
    HealthPoll health_;
    std::unique_ptr<FrameHistory> history_;
    std::unique_ptr<LiveImaging> imaging_;
    std::unique_ptr<LiveAcquisition> acquisition_;
    std::unique_ptr<ViewServer> server_;
    int port_ = 0;
    std::thread listener_;
};

}  // namespace live_view_test
