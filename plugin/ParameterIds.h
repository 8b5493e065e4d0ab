#pragma once

#include <array>

/** The parameter IDs: the keys of the parameter state, the saved state and the station's addresses. */
namespace ParameterIds
{
static constexpr const char* gain = "gain";
static constexpr const char* azim = "azim";
static constexpr const char* elev = "elev";
static constexpr const char* dist = "dist";
static constexpr const char* x = "x";
static constexpr const char* y = "y";
static constexpr const char* z = "z";
static constexpr const char* mute = "mute";
static constexpr const char* custom1 = "custom1";
static constexpr const char* custom2 = "custom2";
static constexpr const char* custom3 = "custom3";
static constexpr const char* custom4 = "custom4";
static constexpr const char* custom5 = "custom5";
static constexpr const char* custom6 = "custom6";

static constexpr int numCustom = 6;

/** Host order: the index of an ID here is its host index. */
static constexpr std::array<const char*, 14> all { gain, azim, elev, dist, x, y, z, mute,
                                                   custom1, custom2, custom3, custom4, custom5, custom6 };

static constexpr std::array<const char*, numCustom> custom { custom1, custom2, custom3, custom4, custom5, custom6 };
} // namespace ParameterIds
