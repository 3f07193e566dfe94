// Routes the memory of the C libraries linked into the library through FHeap, where a library
// allows it: libcurl (its global initialisation with memory functions) and libwebsockets (its
// allocator hook). OpenSSL's hook is not used: it takes effect only before OpenSSL's first
// allocation, which in a game process has usually happened long before.
// Called by QNV_Initialize right after the allocator is installed and by the teardown, on the
// application's thread, while nothing uses either library.
#pragma once

namespace Zelk::Farlink
{
void RouteCLibraryAllocations();
// Ends libcurl's global initialisation when RouteCLibraryAllocations started it. The
// libwebsockets hook stays: blocks it handed out must keep going back to FHeap.
void EndCLibraryAllocations();
} // namespace Zelk::Farlink
