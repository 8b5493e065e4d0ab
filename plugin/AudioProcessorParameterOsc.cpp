/*
 * Defines the two parameter classes' destructors out of line.
 */
#include "AudioProcessorParameterOsc.h"

AudioProcessorParameterOscFloat::~AudioProcessorParameterOscFloat() = default;
AudioProcessorParameterOscBool::~AudioProcessorParameterOscBool() = default;
