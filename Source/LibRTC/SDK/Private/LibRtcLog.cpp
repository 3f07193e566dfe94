/*
 * Holds one level per category and turns LibRtc levels into engine verbosities. A caller asks
 * Allows first and then hands finished text to Write, which does not test the level again.
 */
#include "LibRtcLog.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/LogMessage.h"

namespace LibRtc
{
namespace
{
// Prefixes by category index; the silent category has none.
const TCHAR* const Prefixes[FLibRtcLog::CategoryCount] = {u"LibRTCRTCP: ", u"LibRTCMediaService: ", u"LibRTCCore: ",
	u"LibRTCAudio: ", nullptr, u"LibRTCWebRTC: ", u"LibRTCVideo: ", u"LibRTCVideoCodec: "};

// Gives -1 for a value outside the enum's range, so callers can test it before indexing the
// arrays.
int32 IndexOf(ELogCategory Category)
{
	const int32 Index = static_cast<int32>(Category);
	return Index >= 0 && Index < FLibRtcLog::CategoryCount ? Index : -1;
}
} // namespace

// Only exact steps match: 450 falls to the default and becomes VeryVerbose, not Log.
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

FLibRtcLog::FLibRtcLog()
{
	for (std::atomic<int32>& Level : Levels)
	{
		Level.store(DefaultLevel);
	}
}

int32 FLibRtcLog::GetLevel(ELogCategory Category) const
{
	const int32 Index = IndexOf(Category);
	return Index < 0 ? 0 : Levels[Index].load(std::memory_order_relaxed);
}

// An unknown category is ignored. Level is stored unchecked, so an odd value such as 250 admits
// lines up to VeryVerbose. Relaxed order is enough because a level guards no other data.
void FLibRtcLog::SetLevel(ELogCategory Category, int32 Level)
{
	const int32 Index = IndexOf(Category);
	if (Index >= 0)
	{
		Levels[Index].store(Level, std::memory_order_relaxed);
	}
}

// A lower verbosity number is more severe. At the default level 400, an Error line (200) passes
// and a Verbose line (500) does not. A line of level None is refused whatever the category admits.
bool FLibRtcLog::Allows(ELogCategory Category, ELogLevel Level) const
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

// Text is passed as a %s argument, so percent signs inside it are not read as format specifiers.
void FLibRtcLog::Write(ELogCategory Category, ELogLevel Level, const FString& Text) const
{
	const int32 Index = IndexOf(Category);
	if (Index < 0 || !Prefixes[Index])
	{
		return;
	}
	LogMessage(nullptr, 0, LogQNVRTC.GetName(), VerbosityOfLevel(static_cast<int32>(Level)), u"%s%s", Prefixes[Index], *Text);
}

FLibRtcLog& GetLog()
{
	// Never destroyed: audio and WebRTC threads may log while the process exits.
	static FLibRtcLog* const Log = new FLibRtcLog();
	return *Log;
}

// "abcdefgh" becomes "a...h" and "abcdefghi" becomes "abc...ghi". A single character appears
// twice, and an empty id stays empty.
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
