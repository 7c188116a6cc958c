// Patterns a user names devices by at a station: `*` for any run of
// characters, `?` for any one, everything else as it stands.
#pragma once

#include <string_view>

bool WildcardMatch(std::string_view pattern, std::string_view text);
