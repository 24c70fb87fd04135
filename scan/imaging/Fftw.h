#pragma once

// FFTW's planner keeps global state and is not thread-safe: every plan of this library is made
// and destroyed under one lock. Executing a plan on new arrays (fftwf_execute_dft...) is safe
// from any thread.

#include <fftw3.h>

#include <memory>
#include <mutex>
#include <type_traits>

namespace imaging {

std::mutex& FftwPlannerMutex();

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
struct FftwPlanDestroy {
    void operator()(fftwf_plan p) const {
        std::lock_guard lock(FftwPlannerMutex());
        fftwf_destroy_plan(p);
    }
};
using FftwComplex = std::unique_ptr<fftwf_complex[], FftwFree>;
using FftwReal = std::unique_ptr<float[], FftwFree>;
using FftwPlan = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, FftwPlanDestroy>;

}  // namespace imaging
