// The operating system's shared-library loader hooks.
#pragma once

// Declines thread attach and detach notifications for module (any address
// inside the loaded library). Returns true on success.
bool DisableThreadLibraryCalls(const void* module);
// Whether DisableThreadLibraryCalls was called for the library containing module.
bool ThreadLibraryCallsDisabled(const void* module);
