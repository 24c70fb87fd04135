#pragma once

#include <functional>
#include <thread>

// Takes SIGINT and SIGTERM in place of their default action (ending the program at once) for as
// long as it lives, and hands each one, with the number of signals taken so far, to `onSignal` on
// a thread of its own: the program's other threads run on undisturbed, the work of a driver call
// included. The actions before are restored at the end; a signal taken then is not repeated. One
// watch at a time in the program.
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
    int pipe_[2] = {-1, -1};
    std::thread thread_;
};

// The exit code of a program ended by `signal`, as shells report it.
constexpr int ExitCodeOf(int signal) {
    return 128 + signal;
}
