// The live view's server over a live acquisition on the simulated board (one plane wave over the
// wire phantom, 15 mm deep): its endpoints through real HTTP requests, and the access rule with a
// peer from another address than loopback.
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "LiveViewFixture.h"
#include "ostrel/scan/Uff.h"

namespace {

using namespace live_view_test;

// The first IPv4 address of this machine that is not loopback, if it has one.
std::string OutsideAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text,
                  sizeof text);
        if (!IsLoopbackAddress(text)) found = text;
    }
    freeifaddrs(list);
    return found;
}

class ViewServerTest : public LiveViewFixture {};

TEST_F(ViewServerTest, ServesThePageAndEachNewerFrame) {
    httplib::Client client = Serve();
    const struct {
        const char* path;
        const char* type;
        const char* content;
    } files[] = {{"/", "text/html; charset=utf-8", "<canvas id=\"bmode\""},
                 {"/view.js", "text/javascript; charset=utf-8", "async function pull()"},
                 {"/view.css", "text/css; charset=utf-8", "#rails"}};
    for (const auto& file : files) {
        const auto response = client.Get(file.path);
        ASSERT_TRUE(response) << file.path;
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->get_header_value("Content-Type"), file.type);
        EXPECT_NE(response->body.find(file.content), std::string::npos) << file.path;
    }

    const auto first = NextFrame(client, "after=-1&firing=3");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    const nlohmann::json frame = nlohmann::json::parse(first->get_header_value("X-Frame"));
    EXPECT_EQ(frame["firings"], 4);  // one plane wave, four receive apertures
    EXPECT_EQ(frame["firing"], 3);
    const uint32_t width = frame["width"], height = frame["height"], samples = frame["samples"];
    EXPECT_EQ(first->body.size(), size_t{width} * height + size_t{samples} * 32 * 2);
    // Pixels of 0.2 mm from 1 mm down to the 15 mm asked for, across the 38.1 mm wide array.
    EXPECT_NEAR(frame["z0"].get<float>() + (height - 1) * PIXEL, 15.0f, PIXEL);
    EXPECT_NEAR(frame["x0"].get<float>(), -19.05f, 0.01f);

    const uint64_t index = frame["index"];
    const auto next = NextFrame(client, "after=" + std::to_string(index));
    ASSERT_TRUE(next);
    ASSERT_EQ(next->status, 200);
    EXPECT_GT(nlohmann::json::parse(next->get_header_value("X-Frame"))["index"], index);

    const auto start = std::chrono::steady_clock::now();
    const auto none = client.Get("/frame?after=100000000");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 204);  // after a second's wait
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);

    for (const char* bad : {"/frame?firing=4", "/frame?after=abc", "/frame?firing=1x"}) {
        const auto refused = client.Get(bad);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400) << bad;
    }
    EXPECT_EQ(client.Get("/nothing")->status, 404);
}

TEST_F(ViewServerTest, StatusListsEveryRailAndTheSettingsInForce) {
    httplib::Client client = Serve();
    ASSERT_TRUE(Eventually([&] { return Status(client)["health"]["complete"] == true; }));
    const nlohmann::json status = Status(client);
    ASSERT_EQ(status["health"]["rails"].size(), 24u);
    for (const auto& rail : status["health"]["rails"]) EXPECT_EQ(rail["state"], "ok") << rail;
    EXPECT_EQ(status["health"]["rails"][0]["voltage"], 12.0);
    EXPECT_GT(status["health"]["temperature1"], 20.0);
    EXPECT_EQ(status["settings"]["depth"], 15.0);
    EXPECT_EQ(status["settings"]["angles"], 1);
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["sequence"], "plane");
    EXPECT_GT(status["frames"], 0);
}

TEST_F(ViewServerTest, ChangesReachTheBoard) {
    httplib::Client client = Serve();
    EXPECT_EQ(Post(client, "/settings", {{"depth", 20}}, 200)["depth"], 20.0);
    ASSERT_TRUE(Eventually([&] { return Status(client)["settings"]["depth"] == 20.0; }));
    EXPECT_EQ(Status(client)["restarts"], 1);
    // The session restarted with the new sequence: its frames reach 20 mm.
    ASSERT_TRUE(Eventually([&] {
        const auto response = client.Get("/frame");
        if (!response || response->status != 200) return false;
        const auto frame = nlohmann::json::parse(response->get_header_value("X-Frame"));
        const float bottom = frame["z0"].get<float>() + (frame["height"].get<float>() - 1) * PIXEL;
        return std::abs(bottom - 20.0f) < PIXEL;
    }));

    // A new TGC curve is loaded as the board runs: no restart.
    Post(client, "/settings", {{"tgc", {-30, -20, -10, -5}}}, 200);
    ASSERT_TRUE(Eventually([&] { return Status(client)["settings"]["tgc"][3] == -5.0; }));
    EXPECT_EQ(Status(client)["restarts"], 1);

    Post(client, "/settings", {{"frozen", true}}, 200);
    ASSERT_TRUE(Eventually([&] { return Status(client)["running"] == false; }));
    const uint64_t frozenAt = Status(client)["frames"];
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Status(client)["frames"], frozenAt);
    Post(client, "/settings", {{"frozen", false}}, 200);
    ASSERT_TRUE(Eventually([&] { return Status(client)["frames"] > frozenAt; }));

    EXPECT_EQ(Post(client, "/settings", {{"depth", 500}}, 400)["error"],
              "depth: '500' is not a number from 5 to 200");
    EXPECT_EQ(Status(client)["requested"]["depth"], 20.0);  // nothing changed
    const auto plain = client.Post("/settings", "{\"depth\": 30}", "text/plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 415);  // as a form on another site would send it
    const auto broken = client.Post("/settings", "{depth", "application/json");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, 400);
}

// A sequence that would make the view hold more than its budget is refused with the figures
// before anything changes; one within it is applied.
TEST_F(ViewServerTest, RefusesASequenceOverTheMemoryBudget) {
    httplib::Client client = Serve();
    const nlohmann::json refused = Post(client, "/settings", {{"angles", 32}, {"depth", 200}}, 400);
    const uint64_t needed = refused["neededMB"];
    EXPECT_EQ(refused["budgetMB"], MEMORY / MB);
    // 128 receives of 8448 samples make a frame of 66 MB: four host buffers and the four frames
    // kept alone take eight.
    EXPECT_GE(needed, 8 * 66u);
    EXPECT_EQ(refused["error"], "the sequence needs " + std::to_string(needed) +
                                    " MB of memory, more than the view's budget of " +
                                    std::to_string(MEMORY / MB) + " MB (--memory)");
    EXPECT_EQ(Status(client)["requested"]["angles"], 1);

    const uint64_t before = Status(client)["memoryMB"];
    EXPECT_EQ(Post(client, "/settings", {{"angles", 8}, {"depth", 60}}, 200)["angles"], 8);
    ASSERT_TRUE(Eventually([&] { return Status(client)["settings"]["angles"] == 8; }));
    const nlohmann::json status = Status(client);
    EXPECT_GT(status["memoryMB"], before);
    EXPECT_LE(status["memoryMB"], status["memoryBudgetMB"]);
    EXPECT_EQ(status["memoryBudgetMB"], MEMORY / MB);
}

TEST_F(ViewServerTest, SavesTheLastFramesUnderANameOfItsOwn) {
    httplib::Client client = Serve();
    ASSERT_TRUE(Eventually([&] { return Status(client)["history"] == HISTORY; }));
    const nlohmann::json saved = Post(client, "/save", {{"frames", 2}}, 200);
    const fs::path file = saved["file"].get<std::string>();
    EXPECT_EQ(file.parent_path(), folder_);
    EXPECT_EQ(file.filename().string().rfind("view-", 0), 0u) << file;
    EXPECT_EQ(file.extension(), ".uff");
    const ostrel::scan::UffReader reader(file.string());
    EXPECT_EQ(reader.Frames(), 2u);
    EXPECT_EQ(reader.Description().waves.size(), 1u);
    EXPECT_FALSE(reader.Description().phantom.empty());  // the wires it images
    // A second save in the same second gets a name of its own.
    const std::string second = Post(client, "/save", {{"frames", 1}}, 200)["file"];
    EXPECT_NE(second, file.string());

    for (const nlohmann::json& bad : {nlohmann::json{{"frames", 0}},
                                      {{"frames", HISTORY + 1}},
                                      {{"frames", "../../etc/passwd"}},
                                      {{"file", "x.uff"}}}) {
        Post(client, "/save", bad, 400);
    }
}

// A request from another machine's address: refused without the token, served with it.
TEST_F(ViewServerTest, RefusesAPeerFromElsewhereWithoutTheToken) {
    const std::string outside = OutsideAddress();
    if (outside.empty()) GTEST_SKIP() << "this machine has no address but loopback";
    const std::string token = AccessRule::NewToken();
    httplib::Client client = Serve(outside, AccessRule(token));
    const auto refused = client.Get("/status");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_NE(refused->body.find("token"), std::string::npos);
    EXPECT_EQ(client.Get("/frame?token=0123")->status, 403);
    EXPECT_EQ(client.Post("/settings", "{\"frozen\": true}", "application/json")->status, 403);
    EXPECT_EQ(Status(client), nlohmann::json());

    EXPECT_EQ(client.Get(("/status?token=" + token).c_str())->status, 200);
    // The page names its script and style with the token, which the browser fetches without it.
    const auto page = client.Get(("/?token=" + token).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    for (const std::string file : {"/view.js", "/view.css"}) {
        const std::string link = file + "?token=" + token;
        EXPECT_NE(page->body.find("\"" + link + "\""), std::string::npos) << page->body;
        EXPECT_EQ(client.Get(link.c_str())->status, 200);
        EXPECT_EQ(client.Get(file.c_str())->status, 403);
    }
    EXPECT_EQ(client.Get("/", {{"X-Ostrel-Token", token}})->status, 200);
}

// On loopback, a request that asks for the server by another name is a page elsewhere that has
// rebound its name to 127.0.0.1.
TEST_F(ViewServerTest, RefusesLoopbackRequestsForAnotherHostName) {
    httplib::Client client = Serve();
    EXPECT_EQ(client.Get("/status")->status, 200);
    EXPECT_EQ(client.Get("/status", {{"Host", "attacker.example"}})->status, 403);
    // A token that is none is never written into the page.
    const auto page = client.Get("/?token=%22%3E%3Cscript%3E");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("src=\"/view.js\""), std::string::npos);
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);
}

}  // namespace
