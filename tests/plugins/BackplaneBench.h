#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <ostream>
#include <string>

#include "FakeBackplane.h"
#include "FakeI2CMaster.h"
#include "IPlenk.h"
#include "PlenkExceptions.h"

namespace bench {

template <typename E>
bool Is(const std::exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}
using TypeCheck = bool (*)(const std::exception&);

// One backplane library with the board it drives.
struct Library {
    const char* name;
    GetPlenkFunction factory;
    const fake::BackplaneMap* map;
    uint32_t acceptedVersion;
    TypeCheck isGeneral;  // the library's general exception
    TypeCheck isI2C;
    TypeCheck isFlash;
    TypeCheck isFlashCsr;

    bool IsPlenkit() const { return std::string(name) == "Plenkit"; }
};

inline const Library PLENKIT{"Plenkit",
                             GetPlenkit,
                             &fake::LIGHT_BACKPLANE,
                             0x79491436,
                             Is<plenkit::PlenkitException>,
                             Is<plenkit::I2CException>,
                             Is<plenkit::OnChipFlashException>,
                             Is<plenkit::OnChipFlashCsrException>};
inline const Library PLENKOR{"Plenkor",
                             GetPlenkor,
                             &fake::FULL_BACKPLANE,
                             0xFFE07334,
                             Is<plenk::PlenkException>,
                             Is<plenk::I2CException>,
                             Is<plenk::OnChipFlashException>,
                             Is<plenk::OnChipFlashCsrException>};

inline void PrintTo(const Library& library, std::ostream* out) {
    *out << library.name;
}

// A host I2C master with a backplane FPGA of the library's board on it.
struct Bench {
    explicit Bench(const Library& library, unsigned addressBytes = 4)
        : Bench(library, addressBytes, library.acceptedVersion) {}
    Bench(const Library& library, unsigned addressBytes, uint32_t version)
        : library(library), fpga(*library.map, addressBytes, version) {
        master.Attach(fake::FakeBackplane::ADDRESS, &fpga);
    }

    // Runs the factory, then forgets the traffic of the probe.
    std::unique_ptr<IPlenk> Make() {
        std::unique_ptr<IPlenk> plenk(library.factory(&master));
        master.ClearLog();
        fpga.ClearAccesses();
        return plenk;
    }

    const Library& library;
    fake::FakeI2CMaster master;
    fake::FakeBackplane fpga;
};

// Succeeds if `action` throws an exception of the checked type with exactly `message`.
template <typename F>
::testing::AssertionResult Fails(F&& action, TypeCheck is, const std::string& message) {
    try {
        action();
    } catch (const std::exception& e) {
        if (!is(e)) return ::testing::AssertionFailure() << "wrong type, message: " << e.what();
        if (e.what() != message) return ::testing::AssertionFailure() << "message: " << e.what();
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "nothing thrown";
}

// Exactly a std::runtime_error, not a class derived from it.
inline bool IsPlainRuntimeError(const std::exception& e) {
    return typeid(e) == typeid(std::runtime_error);
}

}  // namespace bench
