// The threads of this process as the kernel lists them (/proc/self/task): how the runtime sees
// which of GStreamer's, libnice's and the SCTP stack's threads still run. Any thread.
#pragma once

#include "CoreTypes.h"

#include <string>
#include <vector>

namespace LibRtc
{
struct FProcessThread
{
	int32 Id = 0;
	std::string Name;
};

// Every thread of the process with the name it gave itself (at most 15 characters).
std::vector<FProcessThread> ListProcessThreads();
// How many times thread Id has given up the processor by itself (slept, waited); -1 when it has
// ended.
int64 CountVoluntarySwitches(int32 Id);
} // namespace LibRtc
