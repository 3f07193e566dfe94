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

#include "RtcLogging.h"

#include <atomic>
#include <mutex>

namespace LibRtc
{
enum class ELogCategory : int32
{
	Rtcp = 0,
	MediaService = 1,
	Core = 2,
	Audio = 3,
	// Every engine category that is none of the seven; LibRtc writes no line of its own there.
	Other = 4,
	WebRtc = 5,
	Video = 6,
	VideoCodec = 7,
};

enum class ELogLevel : int32
{
	Off = 0,
	Fatal = 100,
	Error = 200,
	Warning = 300,
	Info = 400,
	Verbose = 500,
	VeryVerbose = 600,
};

// The engine verbosity of a LibRtc level: 0 none, 100 to 600 Fatal to VeryVerbose, any other
// value VeryVerbose.
EVerbosity VerbosityOfLevel(int32 Level);

class FLogState
{
public:
	static constexpr int32 CategoryCount = 8;
	static constexpr int32 DefaultLevel = static_cast<int32>(ELogLevel::Info);

	FLogState();
	int32 GetLevel(ELogCategory Category) const;
	void SetLevel(ELogCategory Category, int32 Level);
	bool Allows(ELogCategory Category, ELogLevel Level) const;
	// Writes Text as it is (the caller tested Allows).
	void Write(ELogCategory Category, ELogLevel Level, const FString& Text) const;

private:
	std::atomic<int32> Levels[CategoryCount];
};

// The process-wide log.
FLogState& GetLog();

// Tests the level first; only then formats Pattern ("{0}" placeholders) with Args and writes.
template <typename... TArgs>
void LogFormatted(FLogState& Log, ELogLevel Level, ELogCategory Category, const TCHAR* Pattern, TArgs&&... Args)
{
	if (!Log.Allows(Category, Level))
	{
		return;
	}
	const FOrderedFormatArg Arguments[] = {FOrderedFormatArg(), FOrderedFormatArg(std::forward<TArgs>(Args))...};
	Log.Write(Category, Level, FStringFormatter::Format(Pattern, TArrayView<const FOrderedFormatArg>(Arguments + 1, sizeof...(TArgs))));
}

// The sink that takes the WebRTC layer's own lines into the LibRtc log: "(Web-rtc internal): <line>"
// in the WebRTC category, at 500 less 100 for each step of the line's severity (verbose 500 to error
// 200). The layer redacts what GStreamer and libnice write before any sink sees it.
class FWebRtcLogger final : public LogSink
{
public:
	void OnLogMessage(const std::string& Message, LoggingSeverity Severity) override;
};

// Whether the sink is registered with the layer, and the LibRtc level it is registered at (300
// unless changed). The RTCP client registers it while its threads run.
struct FWebRtcLogSinkHolder
{
	std::mutex Mutex;
	bool bRegistered = false;
	std::atomic<int32> Level{static_cast<int32>(ELogLevel::Warning)};
	FWebRtcLogger Sink;
};

FWebRtcLogSinkHolder& GetWebRtcLogSink();
// (Re)adds the sink to the layer's log streams at the severity of the holder's level (100 and 200
// error, 300 warning, 400 info, 500 and 600 verbose, else none); the caller sets bRegistered. The
// layer's debug threshold is left alone: it is process-wide and the peer-to-peer client's sink
// keeps and restores it, and a sink's own severity is what lets its lines through.
void UpdateWebRtcLogSink(FWebRtcLogSinkHolder& Holder);
// Takes the sink out of the layer's log streams; the caller clears bRegistered.
void RemoveWebRtcLogSink(FWebRtcLogSinkHolder& Holder);

// "%s...%s": the first and last character of an id of up to 8 characters, the first and last
// three of a longer one.
FString AbbreviateId(const FString& Id);
// "<Redacted>", in place of SDP text, candidates, addresses and other sensitive values.
FString RedactedText();
} // namespace LibRtc
