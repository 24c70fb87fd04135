#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

// Takes SIGINT and SIGTERM in place of their default action (ending the program at once) for as
// long as it lives, and hands each one, with the number of signals taken so far, to `onSignal` on
// a thread of its own: the program's other threads run on undisturbed, the work of a driver call
// included. The signals are blocked in the thread that makes the watch, and so in every thread it
// starts afterwards, and taken synchronously by the watch's thread: make it before the threads
// that should not see them. Signals still pending when the watch ends are handed over then, so
// none ends the program later by surprise.
class SignalWatch {
public:
    using Handler = std::function<void(int signal, int count)>;

    explicit SignalWatch(Handler onSignal);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    void Run();

    Handler onSignal_;
    sigset_t signals_;
    sigset_t previous_;
    int count_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The exit code of a program ended by `signal`, as shells report it.
constexpr int ExitCodeOf(int signal) {
    return 128 + signal;
}
