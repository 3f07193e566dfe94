// Routes the memory of libcurl through FHeap: its global initialisation with memory functions,
// which libcurl counts, ignores when the process initialised it first, and undoes with its next
// initialisation after the last cleanup. Memory functions of other C libraries are left alone:
// OpenSSL's hook takes effect only before OpenSSL's first allocation, which in a game process has
// usually happened long before, and libwebsockets' hook is one process-wide pointer, without a
// count, that a game using libwebsockets itself would find changed under blocks it already holds
// (they would go to the application's release function) and that cannot be put back (a null
// hook is called).
// Called by QNV_Initialize right after the allocator is installed and by the teardown, on the
// application's thread, while nothing of the library uses libcurl.
#pragma once

namespace Zelk::Farlink
{
void RouteCLibraryAllocations();
// Ends libcurl's global initialisation when RouteCLibraryAllocations started it.
void EndCLibraryAllocations();
} // namespace Zelk::Farlink
