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
    return std::unique_ptr<InterruptThread>(new InterruptThread(
        std::make_shared<Shared>(event, stop, dispatcher, context, std::move(rearm))));
}

InterruptThread::Shared::Shared(int event, int stop, platform::InterruptDispatcher dispatcher,
                                void* context, Rearm rearm)
    : event(event), stop(stop), dispatcher(dispatcher), context(context), rearm(std::move(rearm)) {}

InterruptThread::Shared::~Shared() {
    ::close(event);
    ::close(stop);
}

InterruptThread::~InterruptThread() {
    Stop();
}

bool InterruptThread::Start() {
    if (thread_.joinable()) return true;
    if (shared_->detached) return false;
    try {
        thread_ = std::thread(&InterruptThread::Run, shared_);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void InterruptThread::Stop() {
    if (!thread_.joinable()) return;
    shared_->ending = true;
    const uint64_t one = 1;
    while (::write(shared_->stop, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (OnThread()) {
        shared_->detached = true;
        thread_.detach();
        return;
    }
    thread_.join();
    Drain(shared_->stop);
    shared_->ending = false;
    shared_->id = std::thread::id();
}

// Waits for the interrupt or the stop; the stop wins when both are pending, so nothing is
// dispatched once Stop has been called. A stop during the dispatch (from the dispatcher itself,
// whose device may be gone with what the rearm reaches) ends the thread before the rearm.
void InterruptThread::Run(std::shared_ptr<Shared> shared) {
    shared->id = std::this_thread::get_id();
    pthread_setname_np(pthread_self(), THREAD_NAME);
    pollfd waits[2] = {{shared->stop, POLLIN, 0}, {shared->event, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (waits[0].revents != 0) return;
        if ((waits[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
        if ((waits[1].revents & POLLIN) == 0 || !Drain(shared->event)) continue;
        ++shared->dispatches;
        shared->dispatcher(shared->context);
        if (shared->ending) return;
        if (shared->rearm) shared->rearm();
    }
}

}  // namespace vfio
