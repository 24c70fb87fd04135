#pragma once

// Symbols that cross the library boundary. Everything else in the libraries is built with hidden
// visibility; the interfaces are marked too so their type information is shared, which lets a
// host cross-cast a module from IOstrel* to II2CMaster*.
#define OSTREL_EXPORT __attribute__((visibility("default")))
