// Brings board 0 up step by step and reads the board's identity and health registers.
//
// Built with CMake: find_package(Ostrel), target_link_libraries(... Ostrel::Ostrel).
#include <ostrel/Ostrel.h>

#include <cstdio>
#include <exception>
#include <memory>

int main() {
    try {
        std::unique_ptr<IOstrel> module(GetOstrel(0));
        std::printf("Slot ID: %u\n", module->GetID());
        std::printf("Firmware version: 0x%08x\n", module->GetFirmwareVersion());
        // The four bring-up steps, in order: clocks, SYSREF, receive path, transmit path.
        for (int step = 1; step <= 4; ++step) {
            module->Initialize(step);
            std::printf("Bring-up step %d done\n", step);
        }
        std::printf("TX firmware version: 0x%08x\n", module->GetTxFirmwareVersion());
        std::printf("FPGA temperature: %.1f C\n", module->GetFpgaTemperature());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bringup: %s\n", e.what());
        return 1;
    }
    return 0;
}
