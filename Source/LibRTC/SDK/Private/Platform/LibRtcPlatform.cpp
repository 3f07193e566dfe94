/*
 * Starts and stops the RTCP client behind one process-wide flag and remembers which thread did so.
 * Init records the calling thread before the client starts and raises the flag only once the
 * client is up; Shutdown lowers the flag first and then stops the client. InvokeOnThread tests the
 * flag before it posts, and IsGameThread compares the caller's id with the recorded one.
 */
#include "Platform/LibRtcPlatform.h"

#include "Logging/LibRtcLog.h"
#include "Protocols/Rtcp/RtcpClient.h"

#include <atomic>

namespace LibRtc
{
namespace
{
std::atomic<bool> GInitialized{false};
// The game thread's id; 0 when none is recorded.
std::atomic<uint64> GGameThread{0};
} // namespace

EResultCode FPlatform::Init(const FPlatformInitOptions& Options)
{
	if (GInitialized.load())
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"LibRTC is already initialized.");
		return EResultCode::AlreadyInitialized;
	}
	GGameThread.store(CurrentOsThreadId());
	if (!FRtcpClient::Get()->Initialize(Options.NetworkThreadAffinity, Options.WorkerThreadAffinity, Options.SignalingThreadAffinity))
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"Failed to initialize RTCP.");
		GGameThread.store(0);
		return EResultCode::RtcpFailure;
	}
	GInitialized.store(true);
	return EResultCode::Success;
}

void FPlatform::Shutdown()
{
	// The exchange lets one caller through: a second Shutdown, or one before Init, finds false and
	// leaves the client alone.
	if (!GInitialized.exchange(false))
	{
		return;
	}
	if (!FRtcpClient::Get()->Uninitialize())
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"Failed to uninitialize RTCP.");
	}
}

EResultCode FPlatform::InvokeOnThread(int32 ThreadType, TCallable<void()> Task)
{
	if (!GInitialized.load())
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"LibRTC is not initialized.");
		return EResultCode::NotInitialized;
	}
	if (ThreadType != 0)
	{
		return EResultCode::UnexpectedError;
	}
	FRtcpClient::Get()->InvokeOnThread(EThreadContext::Signaling, std::move(Task));
	return EResultCode::Success;
}

bool FPlatform::IsInitialized()
{
	return GInitialized.load();
}

bool IsGameThread()
{
	const uint64 Game = GGameThread.load();
	return Game != 0 && Game == CurrentOsThreadId();
}
} // namespace LibRtc
