// Opens board 0 with the driver's records on the console, reads its slot and temperature, and
// reaches the board's I2C bus through the module's I2C master, as the plug-in libraries do.
//
// Built with pkg-config (the RPATH lets it start without LD_LIBRARY_PATH):
//   g++ -std=c++17 board_log.cpp $(pkg-config --cflags --libs ostrel)
//       -Wl,-rpath,$(pkg-config --variable=libdir ostrel)
#include <ostrel/II2CMaster.h>
#include <ostrel/Ostrel.h>

#include <cstdio>
#include <exception>
#include <memory>

int main() {
    try {
        velor::LogSettings::getInstance().addClog(velor::DEBUG);
        std::unique_ptr<IOstrel> module(GetOstrel(0));
        std::printf("Slot ID: %u\n", module->GetID());
        std::printf("FPGA temperature: %.1f C\n", module->GetFpgaTemperature());
        // The module is also the board's I2C master, for the backplane and HV supply libraries.
        if (dynamic_cast<II2CMaster*>(module.get()) == nullptr) {
            std::fprintf(stderr, "board_log: the module is not an I2C master\n");
            return 1;
        }
        std::printf("I2C master: the module\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "board_log: %s\n", e.what());
        return 1;
    }
    return 0;
}
