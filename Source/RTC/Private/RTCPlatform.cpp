/*
 * Ties an RTC client to its platform and dispatcher, and shares one running real-time library and
 * one log route among all clients in the process. The wrapper starts and stops its dispatcher and
 * remembers which thread ticks. The library and the log route are each a reference-counted holder
 * published through a weak slot: acquiring joins the live holder or makes one, and the last
 * release runs the destructor that undoes it. Library log lines come back through RouteLibRtcLine
 * into the SDK log.
 */
#include "RTCPlatform.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/LogMessage.h"
#include "Logging/Logger.h"
#include "Misc/TraceScope.h"
#include "Platform/LibRtcPlatform.h"
#include "Platform/Platform.h"
#include "RTCAsyncDispatcher.h"
#include "SdkLifecycle.h"

#include <mutex>

namespace Zelk::Farlink
{
FRTCPlatform::FRTCPlatform(TStrongPtr<IRTCAsyncDispatcher> InDispatcher)
	: SessionId(reinterpret_cast<UPTRINT>(this))
	, Dispatcher(std::move(InDispatcher))
{
}

// SetSelf must have been called before this, because the dispatcher is handed the wrapper through
// Self. Platform is stored first so that the dispatcher can already reach it while starting. A
// missing dispatcher counts as a failed start.
bool FRTCPlatform::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FRTCPlatform::Init");
	Platform = InPlatform;
	if (!Dispatcher || !Dispatcher->Init(Self.Acquire()))
	{
		QNV_LOG(LogQNVRTC, Warning, u"Unable to do async dispatcher initialization");
		return false;
	}
	return true;
}

void FRTCPlatform::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FRTCPlatform::Shutdown");
	// The dispatcher stops before Platform is cleared, so work it finishes on the way down can
	// still get the platform from this wrapper.
	if (Dispatcher)
	{
		Dispatcher->Shutdown();
	}
	Platform = nullptr;
}

void FRTCPlatform::RecordTickingThread()
{
	// Relaxed order is enough, since the id stands alone and no other data is published through
	// it.
	TickingThread.store(LibRtc::CurrentOsThreadId(), std::memory_order_relaxed);
}

bool FRTCPlatform::IsOnTickingThread() const
{
	const uint64 Ticking = TickingThread.load(std::memory_order_relaxed);
	// Before the first tick the stored id is 0, and the answer is false on every thread.
	return Ticking != 0 && Ticking == LibRtc::CurrentOsThreadId();
}

LibRtc::EResultCode LibRtcShutdownResult()
{
	const TStrongPtr<LibRtc::FPlatform> Library = LibRtc::GetPlatform();
	// A missing library also gives Success, since it is not shutting down. Callers that go on to
	// use the library must therefore test the pointer themselves.
	return Library && Library->IsShutdownInProgress() ? LibRtc::EResultCode::ShutdownInvoked : LibRtc::EResultCode::Success;
}

bool IsLibRtcUsable()
{
	const TStrongPtr<LibRtc::FPlatform> Library = LibRtc::GetPlatform();
	return Library && !Library->IsShutdownInProgress() && Library->IsInitialized() && LibRtc::IsGameThread();
}

void SetLibRtcLogLevel(int32 Category, int32 Level)
{
	if (LibRtcShutdownResult() != LibRtc::EResultCode::Success)
	{
		return;
	}
	// Without a logger service the level is dropped silently.
	if (const TStrongPtr<LibRtc::FLogger> Logger = LibRtc::GetService<LibRtc::FLogger>())
	{
		Logger->SetLogLevel(Category, Level);
	}
}

namespace RTCClientImpl
{
	namespace
	{
		// A holder published as one weak reference: live while some client holds a strong one.
		// Never destroyed with the process's statics: a client released during exit still finds
		// its mutex.
		template <typename T>
		struct THolderSlot
		{
			std::mutex Mutex;
			TWeakRef<T> Published;
		};
		THolderSlot<FLibRtcInitHandler>& InitHandlerSlot()
		{
			// The language runs this initialiser once even when several threads arrive together,
			// so they all share one slot and one mutex.
			static THolderSlot<FLibRtcInitHandler>* Slot = new THolderSlot<FLibRtcInitHandler>();
			return *Slot;
		}
		THolderSlot<FLibRTCLogger>& LoggerSlot()
		{
			static THolderSlot<FLibRTCLogger>* Slot = new THolderSlot<FLibRTCLogger>();
			return *Slot;
		}

		template <typename T>
		void Release(THolderSlot<T>& Slot, TStrongPtr<T>& Held)
		{
			// The holder may be destroyed here, under the mutex: a concurrent acquisition then
			// waits for the library to have stopped before it starts it again.
			std::lock_guard<std::mutex> Lock(Slot.Mutex);
			// If this was the last reference, the holder's destructor runs here with the mutex
			// held. That destructor must not acquire, release or query the same slot, because
			// std::mutex cannot be locked twice by one thread.
			Held.Reset();
			// With two clients, the first release still finds a live holder and leaves the slot
			// alone; the second finds none and clears it.
			if (!Slot.Published.Acquire())
			{
				Slot.Published = nullptr;
			}
		}
	} // namespace

	FLibRtcInitHandler::~FLibRtcInitHandler()
	{
		// A handler whose start failed never owned a running library, so it has nothing to stop.
		if (!bInitialized)
		{
			return;
		}
		LibRtc::EResultCode Result = LibRtcShutdownResult();
		const TStrongPtr<LibRtc::FPlatform> Library = LibRtc::GetPlatform();
		// Shutdown is called only when the library is present, initialised and on its game thread.
		// Any other case keeps its own result code, leaves the library as it is and ends in the
		// warning below.
		if (Result == LibRtc::EResultCode::Success)
		{
			if (!Library || !Library->IsInitialized())
			{
				Result = LibRtc::EResultCode::NotInitialized;
			}
			else if (!LibRtc::IsGameThread())
			{
				Result = LibRtc::EResultCode::NotGameThread;
			}
			else
			{
				Result = Library->Shutdown();
			}
		}
		if (Result != LibRtc::EResultCode::Success)
		{
			QNV_LOG(LogQNVRTC, Warning, u"Failed to shutdown LibRTC. ResultCode=[%s] Description=[%s]", LibRtc::GetResultName(Result),
				LibRtc::GetResultMessage(Result));
		}
	}

	TStrongPtr<FLibRtcInitHandler> AcquireLibRtcInitHandler()
	{
		THolderSlot<FLibRtcInitHandler>& Slot = InitHandlerSlot();
		// Held through the whole start, so two clients arriving together cannot both call Init:
		// the second waits, then finds the first one's holder.
		std::lock_guard<std::mutex> Lock(Slot.Mutex);
		if (TStrongPtr<FLibRtcInitHandler> Live = Slot.Published.Acquire())
		{
			return Live;
		}
		TStrongPtr<FLibRtcInitHandler> Handler = MakeStrong<FLibRtcInitHandler>();
		LibRtc::EResultCode Result = LibRtcShutdownResult();
		if (Result == LibRtc::EResultCode::Success)
		{
			const TStrongPtr<LibRtc::FPlatform> Library = LibRtc::GetPlatform();
			if (!Library)
			{
				Result = LibRtc::EResultCode::NotInitialized;
			}
			else
			{
				// The masks QNV_Initialize recorded (0 stands for every core): the network thread
				// takes the network mask, the worker and signalling threads the voice mask.
				const FSdkLifecycleState& Sdk = GetSdkLifecycleState();
				LibRtc::FPlatformInitOptions Options;
				Options.ThreadAffinities.NetworkThreadAffinity = Sdk.NetworkThreads;
				Options.ThreadAffinities.WorkerThreadAffinity = Sdk.VoiceThreads;
				Options.ThreadAffinities.SignalingThreadAffinity = Sdk.VoiceThreads;
				Result = Library->Init(Options);
			}
		}
		Handler->bInitialized = Result == LibRtc::EResultCode::Success;
		// The flag is already false here, so destroying the unused handler on return does not try
		// to shut the library down. Nothing was published either, and the next acquisition tries
		// again from the start.
		if (!Handler->bInitialized)
		{
			return TStrongPtr<FLibRtcInitHandler>();
		}
		Slot.Published = Handler;
		return Handler;
	}

	void ReleaseLibRtcInitHandler(TStrongPtr<FLibRtcInitHandler>& Handler)
	{
		Release(InitHandlerSlot(), Handler);
	}

	bool IsLibRtcInitHandlerLive()
	{
		THolderSlot<FLibRtcInitHandler>& Slot = InitHandlerSlot();
		std::lock_guard<std::mutex> Lock(Slot.Mutex);
		// Acquire makes a brief strong reference. The mutex keeps a client from releasing
		// meanwhile, which would leave this temporary as the last holder and stop the library from
		// a mere query.
		return Slot.Published.Acquire().IsValid();
	}

	FLibRTCLogger::FLibRTCLogger()
	{
		// Categories 4 and 5 are set to 0, the same level the destructor uses to silence
		// everything. The rest get 400, which RouteLibRtcLine writes at Log verbosity.
		SetLibRtcLogLevel(4, 0);
		SetLibRtcLogLevel(5, 0);
		for (const int32 Category : {3, 2, 1, 0, 6, 7})
		{
			SetLibRtcLogLevel(Category, 400);
		}
		if (LibRtcShutdownResult() == LibRtc::EResultCode::Success)
		{
			if (const TStrongPtr<LibRtc::FLogger> Logger = LibRtc::GetService<LibRtc::FLogger>())
			{
				Logger->RegisterLogger(LibRtc::FLoggerFunction(&RouteLibRtcLine));
			}
		}
	}

	FLibRTCLogger::~FLibRTCLogger()
	{
		if (LibRtcShutdownResult() == LibRtc::EResultCode::Success)
		{
			if (const TStrongPtr<LibRtc::FLogger> Logger = LibRtc::GetService<LibRtc::FLogger>())
			{
				// An empty callable takes the router's place, so library lines that still arrive
				// after the last client has gone are discarded.
				Logger->RegisterLogger(LibRtc::FLoggerFunction([](int32, int32, const FString&) {}));
			}
		}
		SetLibRtcLogLevel(0x7fffffff, 0);
	}

	TStrongPtr<FLibRTCLogger> AcquireLibRTCLogger()
	{
		THolderSlot<FLibRTCLogger>& Slot = LoggerSlot();
		std::lock_guard<std::mutex> Lock(Slot.Mutex);
		if (TStrongPtr<FLibRTCLogger> Live = Slot.Published.Acquire())
		{
			return Live;
		}
		// Unlike the library start, this has no failure path: a holder is published even if the
		// library had no logger service to register with.
		TStrongPtr<FLibRTCLogger> Logger = MakeStrong<FLibRTCLogger>();
		Slot.Published = Logger;
		return Logger;
	}

	void ReleaseLibRTCLogger(TStrongPtr<FLibRTCLogger>& Logger)
	{
		Release(LoggerSlot(), Logger);
	}

	bool IsLibRTCLoggerLive()
	{
		THolderSlot<FLibRTCLogger>& Slot = LoggerSlot();
		std::lock_guard<std::mutex> Lock(Slot.Mutex);
		return Slot.Published.Acquire().IsValid();
	}

	const TCHAR* LibRtcCategoryName(int32 Category)
	{
		switch (Category)
		{
		case 0:
			return u"LibRTCRTCP";
		case 1:
			return u"LibRTCMediaService";
		case 2:
			return u"LibRTCCore";
		case 3:
			return u"LibRTCAudio";
		case 6:
			return u"LibRTCVideo";
		case 7:
			return u"LibRTCVideoCodec";
		default:
			return u"LibRTCCommon";
		}
	}

	void RouteLibRtcLine(int32 Category, int32 Level, const FString& Text)
	{
		EVerbosity Verbosity;
		// Levels must match exactly; 350, for example, is dropped and not rounded to a neighbour.
		// Level 300 in category 3 comes out as a warning starting "LibRTCAudio: ".
		switch (Level)
		{
		case 100:
			Verbosity = EVerbosity::Fatal;
			break;
		case 200:
			Verbosity = EVerbosity::Error;
			break;
		case 300:
			Verbosity = EVerbosity::Warning;
			break;
		case 400:
			Verbosity = EVerbosity::Log;
			break;
		case 500:
			Verbosity = EVerbosity::Verbose;
			break;
		case 600:
			Verbosity = EVerbosity::VeryVerbose;
			break;
		default:
			return;
		}
		// Fatal lines skip the channel's filter, while all others need the channel to allow their
		// verbosity.
		if (Verbosity == EVerbosity::Fatal || LogQNVRTC.Allows(Verbosity))
		{
			// The library's text is passed as an argument and not as the format, so a percent sign
			// in it is printed as it stands.
			LogMessage(nullptr, 0, LogQNVRTC.GetName(), Verbosity, u"%s: %s", LibRtcCategoryName(Category), *Text);
		}
	}
} // namespace RTCClientImpl
} // namespace Zelk::Farlink
