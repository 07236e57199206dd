// The system's own list of processes, shared by the programs, the benchmark's floor and the
// test kit, so that all walk it alike.
#pragma once

#include "Platform.h"

namespace tolvanex {

// Calls `visit` with each running process's executable name, identifier and logon session, from
// one NtQuerySystemInformation call, with no process opened. False when the list cannot be
// taken. Toolhelp's snapshot is this same list copied once more, and carries no session.
bool ForEachSystemProcess(const Platform::ProcessVisitor& visit);

} // namespace tolvanex
