/*
 * Passes log lines to one replaceable application function. Engine output enters through
 * Serialize, which maps channel and verbosity to a library category and level, and leaves through
 * Log. Swap exchanges the shared function pointer under Mutex, while Log copies it under the same
 * lock and calls it after release. SetLogLevel applies one level to the log state, the engine
 * channels and the WebRTC sink.
 */
#include "Logging/Logger.h"

namespace LibRtc
{
template <>
void BuildService<FLogger>(TStrongPtr<FLogger>& Slot)
{
	Slot = MakeStrong<FLogger>();
}

namespace
{
FLoggerFunction NoLogger()
{
	return FLoggerFunction([](int32, int32, const FString&) {});
}
} // namespace

FLogger::FLogger()
	: Current(MakeStrong<FLoggerFunction>(NoLogger()))
{
}

FLogger::~FLogger() = default;

void FLogger::Swap(FLoggerFunction Logger)
{
	// Declared outside the inner scope, so the old function is released after Mutex is unlocked
	// and its destructor may log without deadlocking.
	TStrongPtr<FLoggerFunction> Replacement = MakeStrong<FLoggerFunction>(std::move(Logger));
	{
		std::lock_guard Lock(Mutex);
		std::swap(Current, Replacement);
	}
	// The previous logger goes here, or with the last line that still runs it.
}

EResultCode FLogger::RegisterLogger(FLoggerFunction Logger)
{
	Swap(std::move(Logger));
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"A logger has been registered");
	return EResultCode::Success;
}

void FLogger::ResetLogger()
{
	Swap(NoLogger());
}

void FLogger::Log(int32 Category, int32 Level, const FString& Text)
{
	TStrongPtr<FLoggerFunction> Logger;
	{
		std::lock_guard Lock(Mutex);
		// The copy keeps the function alive during the call, and calling it unlocked lets it log
		// or register another logger itself.
		Logger = Current;
	}
	if (Logger && Logger->IsSet())
	{
		Logger->Invoke(Category, Level, Text);
	}
}

EResultCode FLogger::SetLogLevel(int32 Category, int32 Level)
{
	const bool bAll = Category == AllLogCategories;
	if (!bAll && (Category < 0 || Category >= LogCategoryCount))
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"The log category '{0}' is invalid", Category);
		return EResultCode::InvalidParameters;
	}
	FLogState& State = GetLog();
	const uint8 Verbosity = static_cast<uint8>(LibRtcLogLevelToVerbosity(Level));
	// Category 3 runs from 3 to 3, once; AllLogCategories runs from 0 to LogCategoryCount - 1.
	for (int32 Index = bAll ? 0 : Category; Index <= (bAll ? LogCategoryCount - 1 : Category); ++Index)
	{
		const ELogCategory Each = static_cast<ELogCategory>(Index);
		State.SetLevel(Each, Level);
		if (FLogChannel* Channel = EngineChannelOf(Each))
		{
			Channel->SetVerbosity(Verbosity);
		}
	}
	if (bAll || Category == static_cast<int32>(ELogCategory::WebRtc))
	{
		LogFormatted(State, ELogLevel::VeryVerbose, ELogCategory::Rtcp, u"{0}: New webrtc log level: {1}", u"SetLogLevel", Level);
		FWebRtcLogSinkHolder& Holder = GetWebRtcLogSink();
		std::lock_guard Lock(Holder.Mutex);
		Holder.Level.store(Level);
		if (Holder.bInstalled)
		{
			UpdateWebRtcLogSink(Holder);
		}
	}
	LogFormatted(State, ELogLevel::Verbose, ELogCategory::Core,
		u"The log rule has been overwritten to the category: '{0}' with the lowest level: '{1}'", Category, Level);
	return EResultCode::Success;
}

FLogOutputDevice::FLogOutputDevice(const FLogState& InOwner, TStrongPtr<FLogger> InLogger)
	: Owner(InOwner)
	, Logger(std::move(InLogger))
{
}

void FLogOutputDevice::Serialize(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category)
{
	const ELogCategory LibRtcCategory = CategoryOfEngineChannel(Category);
	const int32 Level = VerbosityToLibRtcLogLevel(static_cast<uint8>(Verbosity) & VerbosityLevelMask);
	// Higher numbers are more verbose: with a threshold of 3, level 4 is dropped and 3 passes.
	// Only Other is filtered here.
	if (LibRtcCategory == ELogCategory::Other && Level > Owner.GetLevel(ELogCategory::Other))
	{
		return;
	}
	Logger->Log(static_cast<int32>(LibRtcCategory), Level, FString(Text));
}
} // namespace LibRtc
