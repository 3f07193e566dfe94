#include "Platform/LibRtcPlatform.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace LibRtc
{
// The kernel's id of the thread, as the system's thread id elsewhere: unique among live threads.
uint64 CurrentOsThreadId()
{
	return static_cast<uint64>(syscall(SYS_gettid));
}
} // namespace LibRtc
