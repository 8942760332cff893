// Survival of a shrunk object file. Every account may write the kit's object files, and so
// may shorten one: a process that then touches a page of its mapping beyond the file's new end
// would die of SIGBUS. The guard catches that signal for the mappings registered here, puts
// zero-filled private memory in place of the whole mapping, so that the access completes, and
// marks the mapping faulted: its object is no longer shared, and its users report it lost.
// Bus errors anywhere else go to the handler that was there before.
#pragma once

#include <cstddef>

namespace platform {

// One registered mapping.
struct MappingGuard;

// Registers a mapping of an object file (installs the handler with the first one). Null when
// no room for it could be had.
MappingGuard* GuardMapping(void* base, size_t length);
// Forgets the mapping; before it is unmapped.
void UnguardMapping(MappingGuard* guard);
// True once a bus error hit the mapping.
bool MappingFaulted(const MappingGuard* guard);
// For a mapping that has been shared anew at the same place.
void ClearMappingFault(MappingGuard* guard);
// True while a bus error has hit any registered mapping that is not yet cleared or forgotten.
bool AnyMappingFaulted();

}  // namespace platform
