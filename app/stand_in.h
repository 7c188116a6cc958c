// The stand-in image: a build from this repository carries a made-up image
// (res/firmware), not a device's firmware. Such a build writes it to emulated
// devices freely, and to a device outside the program only when asked
// (--allow-stand-in, or TARNIX_ALLOW_STAND_IN=1), so that trying the tool
// with a real device plugged in never replaces its firmware by accident. An
// image the user names is the user's choice and never held back.
#pragma once

#include <string>

#include "app/firmware_image.h"
#include "app/front_end.h"

// The build embeds the repository's stand-in (compared at configure time).
inline constexpr bool kBuiltInIsStandIn = TARNIX_FIRMWARE_STAND_IN != 0;

inline constexpr char kAllowStandInVariable[] = "TARNIX_ALLOW_STAND_IN";
inline constexpr char kAllowStandInOption[] = "--allow-stand-in";

// TARNIX_ALLOW_STAND_IN is set to 1.
bool StandInAllowedByEnvironment();

// True when `image` is the stand-in and would go to a device that is not
// emulated (the active bus is the machine's) without leave: the run must not
// open a device.
bool HoldsBackStandIn(const FirmwareImage& image, bool allowed);

// Why nothing was written and what to do, in two sentences, naming
// TARNIX_FIRMWARE and the front end's way to allow the stand-in.
std::string StandInRefusalText(FrontEnd front);

// What --version and the manual say of the built-in image: "the repository's
// stand-in, not a device's firmware", or "a device's firmware".
std::string BuiltInImageKind();
