#pragma once

#include <chrono>
#include <thread>

// Waits until `done` holds, looking every millisecond, for at most `limit`: a test waits for the
// state it needs rather than sleeping a fixed time, which a loaded machine may not keep to.
template <class Check>
bool Eventually(Check done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
