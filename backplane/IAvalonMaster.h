#pragma once

#include <cstdint>

namespace backplane {

// A master on the backplane FPGA's Avalon-MM bus. Instances: 8-bit or 32-bit addresses, 32-bit
// data. Never destroyed through this interface.
template <typename AddressT, typename DataT>
class IAvalonMaster {
  public:
    virtual void Write(AddressT address, DataT data) = 0;
    virtual DataT Read(AddressT address) = 0;
    // Clock of the Avalon bus in Hz; the cores behind it derive their timing from it.
    virtual uint32_t GetClockFrequency() = 0;

  protected:
    ~IAvalonMaster() = default;
};

}  // namespace backplane
