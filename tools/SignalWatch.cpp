// The signal handler only writes the signal's number into a pipe, which is all a handler may
// safely do; the watch's thread reads it and does the rest.
#include "SignalWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM};
constexpr char STOP = 0;  // no signal has number 0: the watch ends

std::atomic<int> writeEnd{-1};  // lock-free: read by the handler
struct sigaction previous[2];

void OnSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = write(writeEnd.load(), &byte, 1);
    errno = saved;
}

}  // namespace

SignalWatch::SignalWatch(Handler onSignal) : onSignal_(std::move(onSignal)) {
    static_assert(std::atomic<int>::is_always_lock_free);
    if (writeEnd.load() != -1) throw std::logic_error("one signal watch at a time");
    if (pipe2(pipe_, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot watch for signals");
    }
    writeEnd = pipe_[1];
    thread_ = std::thread([this] { Run(); });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(SIGNALS); ++i) sigaction(SIGNALS[i], &action, &previous[i]);
}

SignalWatch::~SignalWatch() {
    for (size_t i = 0; i < std::size(SIGNALS); ++i) sigaction(SIGNALS[i], &previous[i], nullptr);
    const char stop = STOP;
    [[maybe_unused]] const ssize_t written = write(pipe_[1], &stop, 1);
    thread_.join();
    writeEnd = -1;
    close(pipe_[0]);
    close(pipe_[1]);
}

void SignalWatch::Run() {
    int count = 0;
    for (;;) {
        char byte = STOP;
        const ssize_t n = read(pipe_[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == STOP) return;
        onSignal_(byte, ++count);
    }
}
