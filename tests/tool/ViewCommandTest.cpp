// `ostrel view` as a program: what it refuses before it serves, and a whole run ended by Ctrl-C.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ToolRun.h"

namespace {

// A socket listening on a free loopback port, and the port.
struct Listener {
    int socket = -1;
    int port = 0;
    // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads back
    // which one. If bind, listen or getsockname fails, port keeps its 0, which the test asserts
    // against.
    Listener() {
        socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(socket, 1) == 0 &&
            getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~Listener() { close(socket); }
};

TEST(ViewCommandTest, RefusesWhatItCannotServe) {
    // Lives until the end of the test, so its port is still occupied when the last case tries to
    // listen on it.
    Listener taken;
    ASSERT_GT(taken.port, 0);
    // Status 2 goes with option values or combinations that are refused, status 1 with well-formed
    // options that ask for too much memory, an unusable folder or a port in use.
    const struct {
        std::string arguments;
        int status;
        std::string text;
    } cases[] = {
        {"view --port 65536", 2, "--port: '65536' is not a number from 0 to 65535"},
        {"view --frame-rate 0", 2, "--frame-rate"},
        {"view --history 0", 2, "--history: '0' is not a number from 1 to 100"},
        {"view --sequence focused --angles 3", 2, "--angles: does not apply to --sequence focused"},
        {"view --memory 8", 2, "--memory: '8' is not a number from 16 to 1048576"},
        {"view --angles 32 --depth 200", 1, "more than the view's budget of 2048 MB (--memory)"},
        {"view --output /no/such/folder", 1,
         "ostrel: cannot write recordings into /no/such/folder"},
        {"view --angles 1 --depth 10 --port " + std::to_string(taken.port), 1,
         "ostrel: cannot listen on 127.0.0.1 port " + std::to_string(taken.port)},
    };
    for (const auto& c : cases) {
        const ToolRun run = Ostrel(c.arguments, "timeout 60");
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.text), std::string::npos) << c.arguments << "\n" << run.output;
    }
}

// Started on a free port, it prints where it serves; Ctrl-C ends it cleanly with its count.
TEST(ViewCommandTest, ServesUntilInterrupted) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {OSTREL_TOOL, "view", "--port",    "0",     "--angles", "1",
                          "--depth",   "10",   "--phantom", "wires", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, OSTREL_TOOL, &actions, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or the reading loop below would never see end
    // of file after the child exits.
    close(out[1]);
    // A failed assertion below must not leave the view running.
    struct Reaper {
        pid_t pid;
        // Set once waitpid has collected the child. From then on its pid may belong to another
        // process and must not be killed.
        bool done = false;
        ~Reaper() {
            if (!done) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        }
    } reaper{pid};
    FILE* output = fdopen(out[0], "r");
    char line[512] = {};
    // Blocks until the child prints its first line, so the interrupt is not sent before the view
    // has announced its address.
    ASSERT_NE(fgets(line, sizeof line, output), nullptr);
    EXPECT_EQ(std::string(line).rfind("Live view: http://127.0.0.1:", 0), 0u) << line;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kill(pid, SIGINT);
    // Draining the pipe to end of file before waitpid keeps the child from blocking on a full pipe
    // while the test waits for it to exit.
    std::string rest;
    while (fgets(line, sizeof line, output) != nullptr) rest += line;
    fclose(output);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    reaper.done = true;
    // A child killed by an unhandled SIGINT fails WIFEXITED, so this demands that the program
    // catch the signal and return 0 by itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << rest;
    EXPECT_NE(rest.find("Ctrl-C ends the view."), std::string::npos) << rest;
    EXPECT_NE(rest.find(" frames acquired, 0 overflows"), std::string::npos) << rest;
}

}  // namespace
