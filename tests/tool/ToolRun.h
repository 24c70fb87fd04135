#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

// Runs the ostrel tool as a program, as a user would, and collects what it printed.
struct ToolRun {
    int status;
    std::string output;  // standard output and standard error
};

// `wrapper` runs the tool under another program, such as timeout.
inline ToolRun Ostrel(const std::string& arguments, const std::string& wrapper = "") {
    const std::string command = wrapper + " " + OSTREL_TOOL + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
