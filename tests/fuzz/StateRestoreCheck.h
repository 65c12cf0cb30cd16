#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamsel::fuzz
{
// Restores the given bytes as processing state into a processor whose parameters are away
// from their defaults, and checks what a host relies on afterwards:
// - a blob the framework does not accept as a "PARAMETERS" document changes nothing;
// - otherwise every parameter holds a legal value: finite, within its range, on its grid;
// - the state saved afterwards parses again, is the same when saved twice, and restores
//   the very same values into a fresh processor.
// Returns an empty string when all holds, else a description of the first violation.
std::string checkStateRestore (const std::uint8_t* data, std::size_t size);
} // namespace tamsel::fuzz
