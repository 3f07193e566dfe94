// The real-time library's log: eight categories by index, each with a LibRtc level of its own
// (100 Fatal to 600 VeryVerbose), written into the engine category LogQNVRTC with the category's
// prefix ("LibRTCAudio: ..."). A line is written when its category's level lets it through and
// LogQNVRTC admits its verbosity; nothing is formatted otherwise. Levels are atomics: audio and
// WebRTC threads log. Any thread.
#pragma once

#include "CoreTypes.h"
#include "Logging/LogVerbosity.h"
#include "String/FString.h"
#include "String/StringFormatter.h"

#include <atomic>

namespace LibRtc
{
enum class ELogCategory : int32
{
	Rtcp = 0,
	MediaService = 1,
	Core = 2,
	Audio = 3,
	// Writes nothing.
	Silent = 4,
	WebRtc = 5,
	Video = 6,
	VideoCodec = 7,
};

enum class ELogLevel : int32
{
	None = 0,
	Fatal = 100,
	Error = 200,
	Warning = 300,
	Log = 400,
	Verbose = 500,
	VeryVerbose = 600,
};

// The engine verbosity of a LibRtc level: 0 none, 100 to 600 Fatal to VeryVerbose, any other
// value VeryVerbose.
EVerbosity VerbosityOfLevel(int32 Level);

class FLibRtcLog
{
public:
	static constexpr int32 CategoryCount = 8;
	static constexpr int32 DefaultLevel = static_cast<int32>(ELogLevel::Log);

	FLibRtcLog();
	int32 GetLevel(ELogCategory Category) const;
	void SetLevel(ELogCategory Category, int32 Level);
	bool Allows(ELogCategory Category, ELogLevel Level) const;
	// Writes Text as it is (the caller tested Allows).
	void Write(ELogCategory Category, ELogLevel Level, const FString& Text) const;

private:
	std::atomic<int32> Levels[CategoryCount];
};

// The process-wide log.
FLibRtcLog& GetLog();

// Tests the level first; only then formats Pattern ("{0}" placeholders) with Args and writes.
template <typename... TArgs>
void LogFormatted(FLibRtcLog& Log, ELogLevel Level, ELogCategory Category, const TCHAR* Pattern, TArgs&&... Args)
{
	if (!Log.Allows(Category, Level))
	{
		return;
	}
	const FOrderedFormatArg Arguments[] = {FOrderedFormatArg(), FOrderedFormatArg(std::forward<TArgs>(Args))...};
	Log.Write(Category, Level, FStringFormatter::Format(Pattern, TArrayView<const FOrderedFormatArg>(Arguments + 1, sizeof...(TArgs))));
}

// "%s...%s": the first and last character of an id of up to 8 characters, the first and last
// three of a longer one.
FString AbbreviateId(const FString& Id);
// "<Redacted>", in place of SDP text, candidates, addresses and other sensitive values.
FString RedactedText();
} // namespace LibRtc
