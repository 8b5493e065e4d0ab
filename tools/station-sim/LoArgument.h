#pragma once

#include <lo/lo.h>

#include <cstring>

namespace tessarune::stationsim
{
// liblo's argument pointers point into the datagram, where OSC only promises 4-byte alignment,
// while the lo_arg union asks for 8: read the bytes instead of going through the union.
template <typename Value>
Value readArgument (const lo_arg* argument)
{
    Value value;
    std::memcpy (&value, argument, sizeof (Value));
    return value;
}

inline const char* stringArgument (const lo_arg* argument)
{
    return reinterpret_cast<const char*> (argument);
}
} // namespace tessarune::stationsim
