// What the parked cache-file reader threads need of the system: naming the calling thread (what
// /proc and debuggers show, cut to the 15 bytes the system keeps), since a parked thread takes the
// name of each reader it fills, and a call in the child of every fork, since none of the parent's
// threads exists there.
#pragma once

#include "String/FString.h"

namespace Zelk::Farlink
{
void NameCurrentReaderThread(const FString& Name);
// Handler runs in the child right after each fork of the process, on the forking thread.
void CallInEveryForkedChild(void (*Handler)());
} // namespace Zelk::Farlink
