#pragma once

// The tool run as a program in the background, its standard output and error on one pipe that the
// test reads as it goes, so that it can act at a point of the tool's own output (send a signal
// once a stage shows), never after a guessed sleep.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

class ToolProcess {
public:
    // `environment` holds NAME=VALUE settings added to the test's own environment.
    ToolProcess(const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment = {}) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> words = {OSTREL_TOOL};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> settings = environment;
        std::vector<char*> envp;
        for (std::string& s : settings) envp.push_back(s.data());
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        const int spawned =
            posix_spawn(&pid_, OSTREL_TOOL, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_ = out[0];
        if (spawned != 0) throw std::runtime_error("cannot start the tool");
    }
    ~ToolProcess() {
        if (pid_ > 0) kill(pid_, SIGKILL), waitpid(pid_, nullptr, 0);
        close(output_);
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Reads until `pattern` is found in the output so far; false when the output ends or `limit`
    // passes first.
    bool WaitFor(const std::string& pattern,
                 std::chrono::seconds limit = std::chrono::seconds(120)) {
        const std::regex expression(pattern);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!std::regex_search(text_, expression)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
        }
        return true;
    }

    void Signal(int signal) const { kill(pid_, signal); }

    // Reads the rest of the output and waits for the tool to end: its exit code, or -1 when a
    // signal ended it.
    int Finish() {
        while (ReadSome(-1)) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& Output() const { return text_; }

private:
    bool ReadSome(int milliseconds) {
        pollfd ready = {output_, POLLIN, 0};
        if (poll(&ready, 1, milliseconds) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0) return false;
        text_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
};
