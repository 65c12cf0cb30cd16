#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamsel::fuzz
{
// Restores the given bytes as processing state into a processor whose parameters are away
// from their defaults, and checks what a host relies on afterwards:
// - a blob over the size cap, with text that is not well-formed UTF-8, or that the
//   framework's reader does not take as a "PARAMETERS" document at most two elements deep,
//   changes nothing; these are judged independently of the processor's own checks;
// - whatever the blob, every parameter holds a legal value: finite, in range, on its grid;
// - the state saved afterwards is accepted again, is the same when saved twice, and
//   restores the very same values into a fresh processor.
// Returns an empty string when all holds, else a description of the first violation.
std::string checkStateRestore (const std::uint8_t* data, std::size_t size);
} // namespace tamsel::fuzz
