#pragma once

/// @file
/// Symbols that cross the library boundary. Everything else in the libraries is built with hidden
/// visibility; the interfaces are marked too so their type information is shared, which lets a
/// host cross-cast a module from IOstrel* to II2CMaster*.

/// Gives a class or function default visibility.
#define OSTREL_EXPORT __attribute__((visibility("default")))
