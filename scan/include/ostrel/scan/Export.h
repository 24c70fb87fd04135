#pragma once

// Symbols of the scan library that programs link against; everything else in it is hidden.
#define OSTREL_SCAN_EXPORT __attribute__((visibility("default")))
