// A file's SHA-256, by Windows' own implementation, as Setup checks an installer it was built to
// start.
#pragma once

#include "Platform.h"

#include <windows.h>

#include <cstddef>
#include <optional>

namespace tolvanex {

// How much of the file is read at a time: the whole file is never in memory, whatever its size.
constexpr std::size_t HashBlockBytes = 1024 * 1024;

// The SHA-256 of what is left to read through the handle, read to its end in blocks; empty
// optional when it cannot be read or hashed.
std::optional<Sha256> Sha256OfFile(HANDLE file);

} // namespace tolvanex
