#include "Platform/LibRtcPlatform.h"

#include <atomic>

namespace LibRtc
{
namespace
{
// The game thread's id; 0 when none is recorded. Atomic: audio and WebRTC threads ask.
std::atomic<uint64> GGameThread{0};
} // namespace

bool IsGameThread()
{
	const uint64 Game = GGameThread.load();
	return Game != 0 && Game == CurrentOsThreadId();
}

void SetGameThread()
{
	GGameThread.store(CurrentOsThreadId());
}

void ClearGameThread()
{
	GGameThread.store(0);
}
} // namespace LibRtc
