// The two readings of a query as bits, for the tables that say which reading
// knows a name: the function library (xpath/functions.h) and the axes
// (xpath/ast.h).
#pragma once

#include <cstdint>

namespace larkspin::xpath {

enum Readings : std::uint8_t {
    kTolerantReading = 1,  // xpath/compile.h
    kStandardReading = 2,  // xpath/standard_compile.h
    kBothReadings = kTolerantReading | kStandardReading,
};

}  // namespace larkspin::xpath
