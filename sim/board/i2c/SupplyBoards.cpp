/*
 * Builds the devices of each supply board and attaches them to a bus at fixed addresses. The bus
 * and the ports hold the devices by shared_ptr, so nothing needs to be kept by the caller.
 */
#include "sim/board/i2c/SupplyBoards.h"

#include <memory>

#include "sim/board/i2c/AmporaController.h"
#include "sim/board/i2c/DigitalPotentiometer.h"
#include "sim/board/i2c/I2CBus.h"
#include "sim/board/i2c/I2CMux.h"
#include "sim/board/i2c/IOExpander.h"

namespace sim {

void AttachVoltrimBoard(I2CBus& bus) {
    auto mux = std::make_shared<I2CMux>();
    for (uint32_t channel = 0; channel < I2CMux::CHANNELS; ++channel) {
        mux->Attach(channel, VOLTRIM_POTENTIOMETER_ADDRESS,
                    std::make_shared<DigitalPotentiometer>());
    }
    // The four potentiometers share one upstream address through this port; the multiplexer's
    // control byte decides which of them a transfer reaches.
    bus.Attach(VOLTRIM_POTENTIOMETER_ADDRESS, mux->Port(VOLTRIM_POTENTIOMETER_ADDRESS));
    bus.Attach(VOLTRIM_MUX_ADDRESS, mux);
    bus.Attach(VOLTRIM_EXPANDER_ADDRESS, std::make_shared<IOExpander>());
}

void AttachAmporaBoard(I2CBus& bus) {
    bus.Attach(AMPORA_CONTROLLER_ADDRESS, std::make_shared<AmporaController>());
}

bool IsSupplyAddress(uint8_t address) {
    return address == VOLTRIM_MUX_ADDRESS || address == VOLTRIM_POTENTIOMETER_ADDRESS ||
           address == VOLTRIM_EXPANDER_ADDRESS || address == AMPORA_CONTROLLER_ADDRESS;
}

}  // namespace sim
