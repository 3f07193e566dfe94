#include "Logging/LibRtcLog.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/LogMessage.h"
#include "Logging/Logger.h"
#include "Logging/OutputDeviceHub.h"
#include "Registry/ServiceRegistry.h"

#include <mutex>

namespace LibRtc
{
// The seven engine categories of the library, registered at start-up at Warning.
FLogChannel LogLibRTCRTCP{"LogLibRTCRTCP", EVerbosity::Warning};
FLogChannel LogLibRTCMediaService{"LogLibRTCMediaService", EVerbosity::Warning};
FLogChannel LogLibRTCCore{"LogLibRTCCore", EVerbosity::Warning};
FLogChannel LogLibRTCAudio{"LogLibRTCAudio", EVerbosity::Warning};
FLogChannel LogLibRTCWebRTC{"LogLibRTCWebRTC", EVerbosity::Warning};
FLogChannel LogLibRTCVideo{"LogLibRTCVideo", EVerbosity::Warning};
FLogChannel LogLibRTCVideoCodec{"LogLibRTCVideoCodec", EVerbosity::Warning};

namespace
{
struct FCategoryRow
{
	FLogChannel* Channel;
	// The printf pattern of its lines in LogQNVRTC.
	const TCHAR* Prefix;
};

const FCategoryRow Categories[LogCategoryCount] = {
	{&LogLibRTCRTCP, u"LibRTCRTCP: %s"},
	{&LogLibRTCMediaService, u"LibRTCMediaService: %s"},
	{&LogLibRTCCore, u"LibRTCCore: %s"},
	{&LogLibRTCAudio, u"LibRTCAudio: %s"},
	{nullptr, nullptr},
	{&LogLibRTCWebRTC, u"LibRTCWebRTC: %s"},
	{&LogLibRTCVideo, u"LibRTCVideo: %s"},
	{&LogLibRTCVideoCodec, u"LibRTCVideoCodec: %s"},
};

int32 IndexOf(ELogCategory Category)
{
	const int32 Index = static_cast<int32>(Category);
	return Index >= 0 && Index < LogCategoryCount ? Index : -1;
}

constexpr int32 OtherStartLevel = static_cast<int32>(ELogLevel::Warning);
} // namespace

int32 VerbosityToLibRtcLogLevel(uint8 Verbosity)
{
	switch (Verbosity)
	{
	case 0:
		return 0;
	case 1:
		return 100;
	case 2:
		return 200;
	case 3:
		return 300;
	case 4:
	case 5:
		return 400;
	case 6:
		return 500;
	default:
		return 600;
	}
}

FLogChannel* EngineChannelOf(ELogCategory Category)
{
	const int32 Index = IndexOf(Category);
	return Index < 0 ? nullptr : Categories[Index].Channel;
}

ELogCategory CategoryOfEngineChannel(FInternedName Name)
{
	for (int32 Index = 0; Index < LogCategoryCount; ++Index)
	{
		if (Categories[Index].Channel && Categories[Index].Channel->GetName() == Name)
		{
			return static_cast<ELogCategory>(Index);
		}
	}
	return ELogCategory::Other;
}

FLogState::FLogState()
{
	for (int32 Index = 0; Index < CategoryCount; ++Index)
	{
		const FLogChannel* Channel = Categories[Index].Channel;
		SetLevel(static_cast<ELogCategory>(Index), Channel ? VerbosityToLibRtcLogLevel(Channel->GetVerbosity()) : OtherStartLevel);
	}
	Device = std::make_unique<FLogOutputDevice>(*this, GetService<FLogger>());
	FOutputDeviceHub::Get().AddOutputDevice(Device.get());
}

FLogState::~FLogState()
{
	Detach();
}

void FLogState::Detach()
{
	std::lock_guard Lock(DeviceMutex);
	if (Device)
	{
		// The hub stops calling the device before it goes.
		FOutputDeviceHub::Get().RemoveOutputDevice(Device.get());
		Device.reset();
	}
}

int32 FLogState::GetLevel(ELogCategory Category) const
{
	const int32 Index = IndexOf(Category);
	return Index < 0 ? 0 : Levels[Index].load(std::memory_order_relaxed);
}

void FLogState::SetLevel(ELogCategory Category, int32 Level)
{
	const int32 Index = IndexOf(Category);
	if (Index >= 0)
	{
		Levels[Index].store(Level, std::memory_order_relaxed);
		Admitted[Index].store(static_cast<uint8>(LibRtcLogLevelToVerbosity(Level)), std::memory_order_relaxed);
	}
}

void FLogState::Write(ELogCategory Category, ELogLevel Level, const FString& Text) const
{
	const int32 Index = IndexOf(Category);
	if (Index < 0 || !Categories[Index].Prefix)
	{
		return;
	}
	const EVerbosity Verbosity = LibRtcLogLevelToVerbosity(static_cast<int32>(Level));
	if (!LogQNVRTC.Allows(Verbosity))
	{
		return;
	}
	::LogMessage(nullptr, 0, LogQNVRTC.GetName(), Verbosity, Categories[Index].Prefix, *Text);
}

namespace
{
std::once_flag GLogStateGuard;
} // namespace

namespace LogPrivate
{
	std::atomic<FLogState*> GLogState{nullptr};

	FLogState& BuildLog()
	{
		// Never freed: audio and WebRTC threads may write a line after the teardown has detached
		// it, up to the process's end.
		std::call_once(GLogStateGuard, [] { GLogState.store(new FLogState(), std::memory_order_release); });
		return *GLogState.load(std::memory_order_acquire);
	}
} // namespace LogPrivate

void ReleaseLog()
{
	if (FLogState* State = LogPrivate::GLogState.load(std::memory_order_acquire))
	{
		State->Detach();
	}
}

namespace
{
ELogLevel LevelOfSeverity(LoggingSeverity Severity)
{
	switch (Severity)
	{
	case LS_VERBOSE:
		return ELogLevel::Verbose;
	case LS_INFO:
		return ELogLevel::Info;
	case LS_WARNING:
		return ELogLevel::Warning;
	case LS_ERROR:
		return ELogLevel::Error;
	default:
		return ELogLevel::Off;
	}
}
} // namespace

void FWebRtcLogSink::OnLogMessage(const std::string& Message, LoggingSeverity Severity, const char*)
{
	OnLogMessage(Message, Severity);
}

void FWebRtcLogSink::OnLogMessage(const std::string& Message, LoggingSeverity Severity)
{
	const ELogLevel Level = LevelOfSeverity(Severity);
	if (Level == ELogLevel::Off || !GetLog().Admits(ELogCategory::WebRtc, Level))
	{
		return;
	}
	LogFormatted(GetLog(), Level, ELogCategory::WebRtc, u"{0}: {1}", u"(Web-rtc internal)",
		Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Message.data()), static_cast<int32>(Message.size())));
}

void FWebRtcLogSink::OnLogMessage(const std::string& Message)
{
	OnLogMessage(Message, LS_VERBOSE);
}

FWebRtcLogSinkHolder& GetWebRtcLogSink()
{
	// Never freed: the layer's threads may still log through the sink while the process exits.
	static FWebRtcLogSinkHolder* const Holder = [] {
		auto* Made = new FWebRtcLogSinkHolder();
		Made->Sink = MakeStrong<FWebRtcLogSink>();
		return Made;
	}();
	return *Holder;
}

void UpdateWebRtcLogSink(FWebRtcLogSinkHolder& Holder)
{
	if (!Holder.Sink)
	{
		return;
	}
	if (Holder.bInstalled)
	{
		LogMessage::RemoveLogToStream(Holder.Sink.Get());
	}
	LoggingSeverity Severity = LS_NONE;
	switch (Holder.Level.load())
	{
	case 100:
	case 200:
		Severity = LS_ERROR;
		break;
	case 300:
		Severity = LS_WARNING;
		break;
	case 400:
		Severity = LS_INFO;
		break;
	case 500:
	case 600:
		Severity = LS_VERBOSE;
		break;
	default:
		break;
	}
	LogMessage::AddLogToStream(Holder.Sink.Get(), Severity);
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Rtcp, u"{0}: log sink has been set", u"UpdateWebRtcLogSink");
}

void RemoveWebRtcLogSink(FWebRtcLogSinkHolder& Holder)
{
	if (Holder.Sink)
	{
		LogMessage::RemoveLogToStream(Holder.Sink.Get());
	}
}

void ReleaseWebRtcLogSink()
{
	FWebRtcLogSinkHolder& Holder = GetWebRtcLogSink();
	std::lock_guard Lock(Holder.Mutex);
	if (Holder.bInstalled)
	{
		RemoveWebRtcLogSink(Holder);
		Holder.bInstalled = false;
	}
	Holder.Sink.Reset();
}
} // namespace LibRtc
