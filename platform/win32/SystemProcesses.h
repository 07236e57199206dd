// The system's own list of processes, shared by the programs, the benchmark's floor and the
// test kit, so that all walk it alike.
#pragma once

#include "Platform.h"

#include <functional>

namespace tolvanex {

// Asks the system for its list of processes into the buffer of the bytes given, and answers its
// status (an NTSTATUS) and, when the buffer is too small, the bytes it needs: what
// NtQuerySystemInformation(SystemProcessInformation, ...) does. Tests play Windows' answers
// through it.
using ProcessListQuery =
    std::function<long(void* buffer, unsigned long bytes, unsigned long* needed)>;

// Calls `visit` with each running process's executable name, identifier and logon session, from
// the list the query gives, with no process opened; a record with no name is visited with an
// empty one. False when the list cannot be taken. Toolhelp's snapshot is this same list copied
// once more, and carries no session.
bool ForEachSystemProcess(const Platform::ProcessVisitor& visit, const ProcessListQuery& query);
// The same, from the system's own list.
bool ForEachSystemProcess(const Platform::ProcessVisitor& visit);

// The system's own list: NtQuerySystemInformation(SystemProcessInformation, ...), as a
// ProcessListQuery; an error status where ntdll has no such function.
long QuerySystemProcessList(void* buffer, unsigned long bytes, unsigned long* needed);

} // namespace tolvanex
