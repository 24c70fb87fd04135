#include "pcie/PlatformLibrary.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "Ostrel.h"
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

// The folder libOstrel was loaded from, with a trailing '/'; empty when unknown. Found through
// GetOstrel, which lives in libOstrel also when a program (the tool) compiles this file itself.
std::string OwnFolder() {
    Dl_info info{};
    IOstrel* (*factory)(unsigned int) = &GetOstrel;
    if (dladdr(reinterpret_cast<void*>(factory), &info) == 0 ||
        info.dli_fname == nullptr) {
        return {};
    }
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A bare name is searched as the dynamic loader searches it, then beside libOstrel: a loader
// that does not see libOstrel as the caller (a sanitizer's interceptor of dlopen, say) does not
// apply libOstrel's own search path, and the platform libraries are installed beside it.
void* Open(const std::string& name) {
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) return library;
    const std::string error = dlerror();
    const std::string folder = OwnFolder();
    if (!folder.empty() && name.find('/') == std::string::npos) {
        library = dlopen((folder + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (library == nullptr) {
        Fail(fmt::format("Failed loading the PCI platform library '{}': {}", name, error));
    }
    return library;
}

// The first call the table lacks, or null when every entry is set: a null entry would crash
// the first time the driver makes that call, far from the cause.
const char* MissingCall(const platform::Api& api) {
    const std::pair<const char*, bool> entries[] = {
        {"SetDebugOptions", api.SetDebugOptions != nullptr},
        {"DriverOpen", api.DriverOpen != nullptr},
        {"DriverClose", api.DriverClose != nullptr},
        {"Version", api.Version != nullptr},
        {"StatusToText", api.StatusToText != nullptr},
        {"PciScanDevices", api.PciScanDevices != nullptr},
        {"PciGetDeviceInfo", api.PciGetDeviceInfo != nullptr},
        {"PciDeviceOpen", api.PciDeviceOpen != nullptr},
        {"PciDeviceClose", api.PciDeviceClose != nullptr},
        {"DmaContigBufLock", api.DmaContigBufLock != nullptr},
        {"DmaSgBufLock", api.DmaSgBufLock != nullptr},
        {"DmaBufUnlock", api.DmaBufUnlock != nullptr},
        {"DmaSyncCpu", api.DmaSyncCpu != nullptr},
        {"DmaSyncIo", api.DmaSyncIo != nullptr},
        {"IntEnable", api.IntEnable != nullptr},
        {"IntDisable", api.IntDisable != nullptr},
        {"IntIsEnabled", api.IntIsEnabled != nullptr},
    };
    static_assert(sizeof(platform::Api) == 8 + 17 * sizeof(void*), "a call is missing here");
    for (const auto& [name, set] : entries) {
        if (!set) return name;
    }
    return nullptr;
}

// A table of another size than this version's, or with an entry missing, is refused by name.
std::string TableFault(const std::string& name, const platform::Api& api) {
    if (api.size != sizeof(platform::Api)) {
        return fmt::format(
            "The PCI platform library '{}' has a call table of {} bytes; platform API version {} "
            "has {}.",
            name, api.size, platform::API_VERSION, sizeof(platform::Api));
    }
    if (const char* missing = MissingCall(api)) {
        return fmt::format(
            "The PCI platform library '{}' lacks the call {} of platform API version {}.", name,
            missing, platform::API_VERSION);
    }
    return {};
}

// The library's call table; the library is released again when it has none for us.
const platform::Api* Load(const std::string& name) {
    void* library = Open(name);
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
    if (const std::string fault = TableFault(name, *api); !fault.empty()) {
        dlclose(library);
        Fail(fault);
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
