/*
 * Runs calls on plug-in drivers under locks that keep the driver, and the owner of its bus, open
 * until the call ends. An ordinary call takes the object's own lock, checks that the driver still
 * exists and goes through With on the master below; a supply behind a module's backplane thus
 * locks supply, backplane and module in that order. Closing handles the dependents first and then
 * deletes the driver.
 */
#include "Plugins.h"

#include <stdexcept>

#include "Gil.h"

namespace py = pybind11;

namespace ostrelpy {

namespace {

// Thrown as std::invalid_argument, which pybind11 raises as ValueError.
const char* CLOSED = "the object is closed";

}  // namespace

void ModuleBus::With(const std::function<void(II2CMaster&)>& f) {
    // The module's I2C master locks each transaction itself; only the module's life is guarded.
    module->Guarded([&](IOstrel& o) { f(dynamic_cast<II2CMaster&>(o)); });
}

void ModuleBus::Adopt(const std::shared_ptr<Dependent>& dependent) {
    module->AddDependent(dependent);
}

Backplane::Backplane(std::shared_ptr<I2CBus> master, IPlenk* driver)
    : master(std::move(master)), driver(driver) {}

Backplane::~Backplane() {
    try {
        Close();
    } catch (...) {
    }
}

void Backplane::Close() {
    // Supplies on this bus point to the I2C master inside the driver, so they close before it is
    // deleted.
    for (const auto& weak : dependents) {
        if (auto dependent = weak.lock()) dependent->Close();
    }
    dependents.clear();
    GilReleased release;
    // `calls` waits for a running Call or With, `lifetime` for a running Query, which does not
    // take `calls`.
    std::lock_guard order(calls);
    std::lock_guard life(lifetime);
    driver.reset();
}

void Backplane::Call(const std::function<void(IPlenk&)>& f) {
    GilReleased release;
    std::lock_guard order(calls);
    if (driver == nullptr) throw std::invalid_argument(CLOSED);
    // The backplane is reached through its master's owner, which must stay open meanwhile.
    master->With([&](II2CMaster&) { f(*driver); });
}

void Backplane::Query(const std::function<void(IPlenk&)>& f) {
    GilReleased release;
    std::lock_guard life(lifetime);
    if (driver == nullptr) throw std::invalid_argument(CLOSED);
    f(*driver);
}

void Backplane::With(const std::function<void(II2CMaster&)>& f) {
    std::lock_guard order(calls);
    if (driver == nullptr) throw std::invalid_argument(CLOSED);
    master->With([&](II2CMaster&) { f(*driver->GetI2CMaster()); });
}

void Backplane::Adopt(const std::shared_ptr<Dependent>& dependent) {
    // Drops entries whose objects are gone, so the list does not grow with each supply made and
    // discarded.
    std::erase_if(dependents, [](const std::weak_ptr<Dependent>& d) { return d.expired(); });
    dependents.push_back(dependent);
}

HVSupply::HVSupply(std::shared_ptr<I2CBus> master, IHV* driver)
    : master(std::move(master)), driver(driver) {}

HVSupply::~HVSupply() {
    try {
        Close();
    } catch (...) {
    }
}

void HVSupply::Close() {
    GilReleased release;
    std::lock_guard order(calls);
    driver.reset();
}

void HVSupply::Call(const std::function<void(IHV&)>& f) {
    GilReleased release;
    std::lock_guard order(calls);
    if (driver == nullptr) throw std::invalid_argument(CLOSED);
    master->With([&](II2CMaster&) { f(*driver); });
}

}  // namespace ostrelpy
