#include "vfio/InterruptThread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vfio {

namespace {

constexpr const char* THREAD_NAME = "ostrel-vfio-irq";

// Takes the eventfd's count; false when there was none.
bool Drain(int fd) {
    uint64_t count = 0;
    return ::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
}

}  // namespace

std::unique_ptr<InterruptThread> InterruptThread::Create(platform::InterruptDispatcher dispatcher,
                                                         void* context, Rearm rearm) {
    const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event < 0 || stop < 0) {
        if (event >= 0) ::close(event);
        if (stop >= 0) ::close(stop);
        return nullptr;
    }
    return std::unique_ptr<InterruptThread>(
        new InterruptThread(event, stop, dispatcher, context, std::move(rearm)));
}

InterruptThread::InterruptThread(int event, int stop, platform::InterruptDispatcher dispatcher,
                                 void* context, Rearm rearm)
    : event_(event),
      stop_(stop),
      dispatcher_(dispatcher),
      context_(context),
      rearm_(std::move(rearm)) {}

InterruptThread::~InterruptThread() {
    Stop();
    ::close(event_);
    ::close(stop_);
}

bool InterruptThread::Start() {
    if (thread_.joinable()) return true;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void InterruptThread::Stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    while (::write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
    Drain(stop_);
    id_ = std::thread::id();
}

// Waits for the interrupt or the stop; the stop wins when both are pending, so nothing is
// dispatched once Stop has been called.
void InterruptThread::Run() {
    id_ = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), THREAD_NAME);
    pollfd waits[2] = {{stop_, POLLIN, 0}, {event_, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[0].revents != 0) return;
        if ((waits[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
        if ((waits[1].revents & POLLIN) == 0 || !Drain(event_)) continue;
        ++dispatches_;
        dispatcher_(context_);
        if (rearm_) rearm_();
    }
}

}  // namespace vfio
