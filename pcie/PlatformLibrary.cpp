#include "pcie/PlatformLibrary.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "OstrelExceptions.h"

#ifndef OSTREL_DEFAULT_PLATFORM
#error "OSTREL_DEFAULT_PLATFORM names the platform library loaded when none is chosen"
#endif

namespace kaldo {

namespace {

std::mutex loadMutex;
const platform::Api* loadedApi = nullptr;
std::string loadedName;

[[noreturn]] void Fail(const std::string& text) {
    throw PCIDeviceException("PCIDeviceException: " + text);
}

std::string ChosenName() {
    const char* chosen = std::getenv(PLATFORM_VARIABLE);
    return chosen != nullptr && *chosen != '\0' ? chosen : OSTREL_DEFAULT_PLATFORM;
}

// The library's call table; the library is released again when it has none for us.
const platform::Api* Load(const std::string& name) {
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        Fail(fmt::format("Failed loading the PCI platform library '{}': {}", name, dlerror()));
    }
    auto entry =
        reinterpret_cast<platform::ApiEntryPoint>(dlsym(library, platform::API_ENTRY_POINT));
    if (entry == nullptr) {
        dlclose(library);
        Fail(fmt::format("'{}' is not a PCI platform library: it has no entry point {}.", name,
                         platform::API_ENTRY_POINT));
    }
    const platform::Api* api = entry(platform::API_VERSION);
    if (api == nullptr) {
        dlclose(library);
        Fail(
            fmt::format("The PCI platform library '{}' does not implement platform API version {}.",
                        name, platform::API_VERSION));
    }
    return api;
}

}  // namespace

std::string PlatformLibraryName() {
    std::lock_guard lock(loadMutex);
    return loadedApi != nullptr ? loadedName : ChosenName();
}

const platform::Api& Platform() {
    std::lock_guard lock(loadMutex);
    if (loadedApi == nullptr) {
        std::string name = ChosenName();
        loadedApi = Load(name);
        loadedName = std::move(name);
    }
    return *loadedApi;
}

}  // namespace kaldo
