// `list --supported`: the family's products this build serves, from the
// device catalogue (devices/family.h), whether or not any is plugged in.
#pragma once

#include "arguments.h"

int SupportedCommand(const Arguments& args);
