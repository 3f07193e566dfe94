// libcurl's process-wide initialisation over the library's life. libcurl keeps the C library's
// memory functions: its memory functions are process-wide, and libcurl's next initialisation after
// its last cleanup puts back the C library's ones, so any other set would leave a game that lets
// libcurl initialise again after QNV_Shutdown freeing, with free(), handles it made while the
// library lived from blocks that free() never gave out. Memory functions of the other C libraries
// are left alone too: OpenSSL's hook takes effect only before OpenSSL's first allocation, which in
// a game process has usually happened long before, and libwebsockets' hook is one process-wide
// pointer, without a count, that a game using libwebsockets itself would find changed under blocks
// it already holds and that cannot be put back (a null hook is called).
// Called by QNV_Initialize right after the allocator is installed and by the teardown, on the
// application's thread, while nothing of the library uses libcurl.
#pragma once

namespace Zelk::Farlink
{
void StartCLibraries();
// Ends libcurl's global initialisation when StartCLibraries started it.
void EndCLibraries();
} // namespace Zelk::Farlink
