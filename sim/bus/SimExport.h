#pragma once

// Symbols of the simulated bus that tests and tools reach: the platform calls and the sim API.
// Everything else in the library keeps hidden visibility.
#define SIM_EXPORT __attribute__((visibility("default")))
