/*
 * Blocks SIGINT and SIGTERM in the constructing thread, then polls for them on a second thread
 * until the destructor stops it, hands over what is still pending and restores the old mask.
 */
#include "SignalWatch.h"

#include <pthread.h>

#include <chrono>
#include <ctime>

namespace {

constexpr timespec POLL = {0, 50'000'000};  // how soon the watch's thread sees that it ends
constexpr timespec NOW = {0, 0};

}  // namespace

SignalWatch::SignalWatch(Handler onSignal) : onSignal_(std::move(onSignal)) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    thread_ = std::thread([this] { Run(); });
}

SignalWatch::~SignalWatch() {
    stop_ = true;
    thread_.join();
    // The join comes first, so count_ is never touched by two threads at once.
    for (int signal; (signal = sigtimedwait(&signals_, nullptr, &NOW)) > 0;) {
        onSignal_(signal, ++count_);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void SignalWatch::Run() {
    while (!stop_) {
        const int signal = sigtimedwait(&signals_, nullptr, &POLL);
        if (signal > 0) onSignal_(signal, ++count_);
    }
}
