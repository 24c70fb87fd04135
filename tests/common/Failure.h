#pragma once

#include <exception>
#include <functional>
#include <string>

// The message of the exception of type E that `call` throws, or "no exception".
template <class E = std::exception>
std::string Failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.what();
    }
    return "no exception";
}
