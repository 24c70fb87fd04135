#pragma once

// The driver reports the DMA engine's FIFO count on standard output while it waits for pending
// transfers; a program's standard output carries its own report, so that chatter is sent
// nowhere for the length of the wait.

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace ostrel::scan {

class QuietStdout {
public:
    QuietStdout() : saved_(dup(STDOUT_FILENO)), null_(std::fopen("/dev/null", "w")) {
        Flush();
        if (null_ != nullptr && saved_ >= 0) dup2(fileno(null_), STDOUT_FILENO);
    }
    ~QuietStdout() {
        Flush();
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
        if (null_ != nullptr) std::fclose(null_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    static void Flush() {
        std::cout.flush();
        std::fflush(stdout);
    }
    const int saved_;
    FILE* const null_;
};

}  // namespace ostrel::scan
