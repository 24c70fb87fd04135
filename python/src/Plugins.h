#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "IHV.h"
#include "II2CMaster.h"
#include "IPlenk.h"
#include "ModuleHandle.h"

namespace ostrelpy {

// An I2C master as Python holds it: the module's own, or a backplane's. Whatever is built on it
// keeps it (and so its owner) alive, and is closed when the owner closes, because the plug-ins
// keep a pointer to the master.
class I2CBus {
public:
    virtual ~I2CBus() = default;
    // Runs `f` on the master; called with the interpreter lock released. ValueError once the
    // owner is closed.
    virtual void With(const std::function<void(II2CMaster&)>& f) = 0;
    virtual void Adopt(const std::shared_ptr<Dependent>& dependent) = 0;
};

class ModuleBus : public I2CBus {
public:
    explicit ModuleBus(std::shared_ptr<ModuleHandle> module) : module(std::move(module)) {}
    void With(const std::function<void(II2CMaster&)>& f) override;
    void Adopt(const std::shared_ptr<Dependent>& dependent) override;

private:
    std::shared_ptr<ModuleHandle> module;
};

// A backplane driver (libPlenkit or libPlenkor) on an I2C master.
class Backplane : public Dependent {
public:
    Backplane(std::shared_ptr<I2CBus> master, IPlenk* driver);
    ~Backplane() override;
    void Close() override;
    // Its own I2C bus, as BackplaneBus offers it.
    void With(const std::function<void(II2CMaster&)>& f);
    void Adopt(const std::shared_ptr<Dependent>& dependent);
    // Runs `f` on the driver with the interpreter lock released, one call at a time.
    void Call(const std::function<void(IPlenk&)>& f);
    // Progress queries, which the driver allows during an update.
    void Query(const std::function<void(IPlenk&)>& f);

private:
    std::shared_ptr<I2CBus> master;
    std::mutex calls;
    std::mutex lifetime;
    std::unique_ptr<IPlenk> driver;
    std::vector<std::weak_ptr<Dependent>> dependents;
};

// The backplane's own I2C bus; keeps the backplane alive.
class BackplaneBus : public I2CBus {
public:
    explicit BackplaneBus(std::shared_ptr<Backplane> backplane) : backplane(std::move(backplane)) {}
    void With(const std::function<void(II2CMaster&)>& f) override { backplane->With(f); }
    void Adopt(const std::shared_ptr<Dependent>& d) override { backplane->Adopt(d); }

private:
    std::shared_ptr<Backplane> backplane;
};

// An HV supply driver (libVoltrim or libAmpora) on an I2C master.
class HVSupply : public Dependent {
public:
    HVSupply(std::shared_ptr<I2CBus> master, IHV* driver);
    ~HVSupply() override;
    void Close() override;
    void Call(const std::function<void(IHV&)>& f);

private:
    std::shared_ptr<I2CBus> master;
    std::mutex calls;
    std::unique_ptr<IHV> driver;
};

void BindPlugins(pybind11::module_& module);

}  // namespace ostrelpy
