// Test helper: an allocator that fails on request, for sweeping allocation
// failure over a plug-in's requests. Linking failing_allocator.cpp into a
// test program replaces the process's allocation functions: malloc and its
// relatives (which operator new and FFmpeg's allocator use) in an ordinary
// build, operator new and delete under AddressSanitizer, whose own malloc
// must stay in place. Only the thread that armed it is affected; every other
// thread allocates as usual.
#pragma once

#include <cstdint>

namespace failing_allocator {

// From now on this thread's next `allowed` allocations succeed and every one
// after them fails, until Disarm(). Also starts counting.
void Arm(int64_t allowed);
// Stops failing (counting goes on). Returns true when an allocation was
// refused since Arm().
bool Disarm();
// Starts counting this thread's allocations and frees, failing none.
void Count();
// This thread's allocations since Arm() or Count(), and allocations minus frees.
int64_t Allocations();
int64_t Live();
// Stops counting.
void Stop();
// True when this build fails malloc itself, false when only operator new.
bool FailsMalloc();

}  // namespace failing_allocator
