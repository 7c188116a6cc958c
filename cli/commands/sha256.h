// SHA-256 of a byte span, as 64 lowercase hex digits: what --version and the
// JSON results say of an image, so that a line can compare it with its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string Sha256Hex(const uint8_t* data, size_t length);
