// What joins one RTC client to the SDK platform object and to the process-wide real-time library:
// FRTCPlatform, the per-client wrapper every RTC object reaches the platform, the async dispatcher
// and the client's library session id through; the two process-wide holders of the library (its
// start and stop, FLibRtcInitHandler; its log routing, FLibRTCLogger), each live while an RTC client
// holds it; and the guards every RTC call into the library passes first.
//
// Threads: the wrapper and the holders' acquisition and release on the ticking thread (the thread
// that starts the library becomes its game thread, and only it may stop it); the guards from any
// thread. Each holder has its own mutex, never held together with the other.
#pragma once

#include "CoreTypes.h"
#include "Platform/PlatformInterface.h"
#include "Results/ResultCodes.h"
#include "Templates/StrongPtr.h"

#include <atomic>

namespace Zelk::Farlink
{
class IRTCAsyncDispatcher;

class IRTCPlatform
{
public:
	virtual ~IRTCPlatform() = default;
	// False when the dispatcher does not start (logged).
	virtual bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) = 0;
	virtual void Shutdown() = 0;
	virtual TWeakRef<IPlatformInterface> GetPlatformWeak() const = 0;
	// Empty once the platform is gone; callers then skip their work.
	virtual TStrongPtr<IPlatformInterface> GetPlatform() const = 0;
	virtual uint64 GetSessionId() const = 0;
	virtual TStrongPtr<IRTCAsyncDispatcher> GetAsyncDispatcher() const = 0;
	// The thread that ticks the platform, noted at the start of each tick: the voice tasks run at
	// once there, whichever thread the library took as its game thread.
	virtual void RecordTickingThread() {}
	virtual bool IsOnTickingThread() const { return false; }
};

class FRTCPlatform final : public IRTCPlatform
{
public:
	// The session id is the object's own address: unique among the live wrappers.
	explicit FRTCPlatform(TStrongPtr<IRTCAsyncDispatcher> InDispatcher);
	void SetSelf(const TStrongPtr<FRTCPlatform>& InSelf) { Self = InSelf; }

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	// Shuts the dispatcher down, which the wrapper keeps until it is destroyed.
	void Shutdown() override;
	TWeakRef<IPlatformInterface> GetPlatformWeak() const override { return Platform; }
	TStrongPtr<IPlatformInterface> GetPlatform() const override { return Platform.Acquire(); }
	uint64 GetSessionId() const override { return SessionId; }
	TStrongPtr<IRTCAsyncDispatcher> GetAsyncDispatcher() const override { return Dispatcher; }
	void RecordTickingThread() override;
	bool IsOnTickingThread() const override;

private:
	TWeakRef<FRTCPlatform> Self;
	TWeakRef<IPlatformInterface> Platform;
	uint64 SessionId = 0;
	TStrongPtr<IRTCAsyncDispatcher> Dispatcher;
	// Operating-system id of the last ticking thread; 0 before the first tick.
	std::atomic<uint64> TickingThread{0};
};

// 9 (ShutdownInvoked) while the library shuts down, else 0.
LibRtc::EResultCode LibRtcShutdownResult();
// The library may be called from this thread: not shutting down, initialised, and this is the
// thread that initialised it.
bool IsLibRtcUsable();
// Sets a library log level unless the library is shutting down; 0x7fffffff as Category sets all.
void SetLibRtcLogLevel(int32 Category, int32 Level);

namespace RTCClientImpl
{
	// The library running for the RTC clients that hold it: the first acquisition starts it, the
	// destruction of the last reference stops it.
	class FLibRtcInitHandler
	{
	public:
		~FLibRtcInitHandler();
		bool bInitialized = false;
	};

	// The library's log routed into the SDK log while an RTC client holds it: created with the
	// initial levels and the routing callable, destroyed with every category off and a callable
	// that does nothing.
	class FLibRTCLogger
	{
	public:
		FLibRTCLogger();
		~FLibRTCLogger();
	};

	// Empty when the library cannot start (nothing logged here: the client decides).
	TStrongPtr<FLibRtcInitHandler> AcquireLibRtcInitHandler();
	// Drops the caller's reference (left empty) under the holder's mutex.
	void ReleaseLibRtcInitHandler(TStrongPtr<FLibRtcInitHandler>& Handler);
	TStrongPtr<FLibRTCLogger> AcquireLibRTCLogger();
	void ReleaseLibRTCLogger(TStrongPtr<FLibRTCLogger>& Logger);
	// Whether some client still holds the holder (the process teardown leaves the library then).
	bool IsLibRtcInitHandlerLive();
	bool IsLibRTCLoggerLive();

	// The SDK log's name of a library log category ("LibRTCCommon" for any number it does not name).
	const TCHAR* LibRtcCategoryName(int32 Category);
	// Writes one library line to LogQNVRTC as "<category name>: <text>" at the level's verbosity;
	// a level outside the table writes nothing.
	void RouteLibRtcLine(int32 Category, int32 Level, const FString& Text);
} // namespace RTCClientImpl
} // namespace Zelk::Farlink
