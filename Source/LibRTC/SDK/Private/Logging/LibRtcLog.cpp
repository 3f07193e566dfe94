/*
 * Filters and writes the library's own log lines, and feeds the WebRTC layer's lines into the same
 * log. A WebRTC line passes two filters: the severity at which UpdateWebRtcLogSink registered the
 * sink, then the level of the WebRtc category, tested in OnLogMessage. The log state and the sink
 * holder are process-wide singletons created on first use.
 */
#include "Logging/LibRtcLog.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/LogMessage.h"

#include <algorithm>

namespace LibRtc
{
namespace
{
// Prefixes by category index; the silent category has none.
const TCHAR* const Prefixes[FLogState::CategoryCount] = {u"LibRTCRTCP: ", u"LibRTCMediaService: ", u"LibRTCCore: ",
	u"LibRTCAudio: ", nullptr, u"LibRTCWebRTC: ", u"LibRTCVideo: ", u"LibRTCVideoCodec: "};

// The range check comes before any array access; -1 marks a category that has no slot.
int32 IndexOf(ELogCategory Category)
{
	const int32 Index = static_cast<int32>(Category);
	return Index >= 0 && Index < FLogState::CategoryCount ? Index : -1;
}
} // namespace

EVerbosity VerbosityOfLevel(int32 Level)
{
	switch (Level)
	{
	case 0:
		return EVerbosity::NoLogging;
	case 100:
		return EVerbosity::Fatal;
	case 200:
		return EVerbosity::Error;
	case 300:
		return EVerbosity::Warning;
	case 400:
		return EVerbosity::Log;
	case 500:
		return EVerbosity::Verbose;
	default:
		return EVerbosity::VeryVerbose;
	}
}

FLogState::FLogState()
{
	for (std::atomic<int32>& Level : Levels)
	{
		Level.store(DefaultLevel);
	}
}

// An unknown category reads as 0, the same as a category switched off.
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
	}
}

// Compares verbosities, not raw levels, so a stored 450 counts as VeryVerbose and admits all lines
// that the engine category admits too.
bool FLogState::Allows(ELogCategory Category, ELogLevel Level) const
{
	const int32 Index = IndexOf(Category);
	if (Index < 0 || !Prefixes[Index])
	{
		return false;
	}
	const uint8 Wanted = static_cast<uint8>(VerbosityOfLevel(static_cast<int32>(Level)));
	const uint8 Admitted = static_cast<uint8>(VerbosityOfLevel(Levels[Index].load(std::memory_order_relaxed)));
	return Wanted != 0 && Wanted <= Admitted && LogQNVRTC.Allows(static_cast<EVerbosity>(Wanted));
}

// The leading :: picks the engine's logging function, since LogMessage is also the name of the
// class that registers the sink below.
void FLogState::Write(ELogCategory Category, ELogLevel Level, const FString& Text) const
{
	const int32 Index = IndexOf(Category);
	if (Index < 0 || !Prefixes[Index])
	{
		return;
	}
	::LogMessage(nullptr, 0, LogQNVRTC.GetName(), VerbosityOfLevel(static_cast<int32>(Level)), u"%s%s", Prefixes[Index], *Text);
}

FLogState& GetLog()
{
	// Never destroyed: audio and WebRTC threads may log while the process exits.
	static FLogState* const Log = new FLogState();
	return *Log;
}

void FWebRtcLogger::OnLogMessage(const std::string& Message, LoggingSeverity Severity)
{
	// Severity 0 gives 500 and 2 gives 300. The cap at 3 keeps higher values at 200, so a line
	// from the layer never becomes Fatal.
	const int32 Level = 500 - 100 * std::min(static_cast<int32>(Severity), 3);
	// LogFormatted tests the level as well, but by then its arguments, including the UTF-8
	// conversion, would already have been evaluated.
	if (!GetLog().Allows(ELogCategory::WebRtc, static_cast<ELogLevel>(Level)))
	{
		return;
	}
	LogFormatted(GetLog(), static_cast<ELogLevel>(Level), ELogCategory::WebRtc, u"{0}: {1}", u"(Web-rtc internal)",
		Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Message.data()), static_cast<int32>(Message.size())));
}

FWebRtcLogSinkHolder& GetWebRtcLogSink()
{
	// Never destroyed: the layer's threads may still log through the sink while the process exits.
	static FWebRtcLogSinkHolder* const Holder = new FWebRtcLogSinkHolder();
	return *Holder;
}

void UpdateWebRtcLogSink(FWebRtcLogSinkHolder& Holder)
{
	// Takes the earlier registration out first, so that the sink is not listed twice and does not
	// receive each line twice.
	if (Holder.bRegistered)
	{
		LogMessage::RemoveLogToStream(&Holder.Sink);
	}
	// Stays in force for level 0 and for values without a case, such as 450: the sink is still
	// added, but at a severity that lets no lines through.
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
	LogMessage::AddLogToStream(&Holder.Sink, Severity);
	// Written at Verbose, so it does not appear while the Rtcp category has its default level of
	// 400.
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Rtcp, u"{0}: log sink has been set", u"UpdateWebRtcLogSink");
}

void RemoveWebRtcLogSink(FWebRtcLogSinkHolder& Holder)
{
	LogMessage::RemoveLogToStream(&Holder.Sink);
}

// The kept parts never overlap in longer ids: nine characters show the first three and last three
// and hide the middle three.
FString AbbreviateId(const FString& Id)
{
	const int32 Length = Id.Len();
	if (Length == 0)
	{
		return FString();
	}
	const int32 Kept = Length <= 8 ? 1 : 3;
	FString Result(*Id, Kept);
	Result += u"...";
	Result += FString(*Id + (Length - Kept), Kept);
	return Result;
}

FString RedactedText()
{
	return FString(u"<Redacted>");
}
} // namespace LibRtc
