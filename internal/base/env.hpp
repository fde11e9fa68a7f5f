#pragma once
// Numbers read from the environment, for the limits tests shorten.

namespace ostra::base {

// The variable's value when it is a positive whole number in decimal, else fallback.
long EnvPositive(const char* name, long fallback);

}  // namespace ostra::base
