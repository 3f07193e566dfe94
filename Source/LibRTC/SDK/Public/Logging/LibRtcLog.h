// The real-time library's log. Every line has a LibRtc category and level; a per-category level
// decides whether a line is produced at all, and produced lines go into the engine category
// LogQNVRTC behind the category's prefix ("LibRTCCore: ..."). Each category also has an engine
// category of its own (LogLibRTCCore ...), registered at start-up at Warning, whose verbosity seeds
// the level and follows it when FLogger::SetLogLevel changes it (Logging/Logger.h).
//
// Lines come from every thread (game, WebRTC, audio): levels are atomics read without a lock, and a
// line whose level is not admitted costs one array read and one comparison, before any formatting.
#pragma once

#include "CoreTypes.h"
#include "Logging/LogChannel.h"
#include "Logging/LogVerbosity.h"
#include "String/FString.h"
#include "String/StringFormatter.h"
#include "Templates/StrongPtr.h"

#include "RtcLogging.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace LibRtc
{
class FLogger;
class FLogOutputDevice;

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

inline constexpr int32 LogCategoryCount = 8;
// The category number that SetLogLevel takes for all eight.
inline constexpr int32 AllLogCategories = 0x7FFFFFFF;

// The engine verbosity of a LibRtc level; a value outside the table gives VeryVerbose.
constexpr EVerbosity LibRtcLogLevelToVerbosity(int32 Level)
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
// The level an engine verbosity maps back to (Display and Log give Info; above VeryVerbose gives
// VeryVerbose).
int32 VerbosityToLibRtcLogLevel(uint8 Verbosity);
// The engine category of a LibRtc category; null for Other.
FLogChannel* EngineChannelOf(ELogCategory Category);
// The LibRtc category whose engine category has that name; Other for any other name.
ELogCategory CategoryOfEngineChannel(FInternedName Name);

// The process-wide log object: the levels, and the output device that hands the engine log's lines
// to the registered logger.
class FLogState
{
public:
	static constexpr int32 CategoryCount = LogCategoryCount;

	// Seeds the levels from the engine categories (Other from Warning) and registers the device.
	FLogState();
	~FLogState();
	FLogState(const FLogState&) = delete;
	FLogState& operator=(const FLogState&) = delete;

	int32 GetLevel(ELogCategory Category) const;
	// Only the LibRtc level; FLogger::SetLogLevel also moves the engine categories.
	void SetLevel(ELogCategory Category, int32 Level);
	// Whether the category's level admits a line of Level: the one check made before formatting,
	// an array read and a comparison of engine verbosities (kept beside each level).
	bool Admits(ELogCategory Category, ELogLevel Level) const
	{
		const uint32 Index = static_cast<uint32>(Category);
		return Index < static_cast<uint32>(CategoryCount)
			&& static_cast<uint8>(LibRtcLogLevelToVerbosity(static_cast<int32>(Level))) <= Admitted[Index].load(std::memory_order_relaxed);
	}
	// Writes a formatted line: nothing for Other, or when LogQNVRTC does not admit the level.
	void Write(ELogCategory Category, ELogLevel Level, const FString& Text) const;

	// The teardown's release: the device leaves the hub and drops its logger. The levels stay
	// readable, for a line that a late thread still writes.
	void Detach();

private:
	std::atomic<int32> Levels[CategoryCount];
	// The engine verbosity of each level.
	std::atomic<uint8> Admitted[CategoryCount];
	std::unique_ptr<FLogOutputDevice> Device;
	std::mutex DeviceMutex;
};

namespace LogPrivate
{
	extern std::atomic<FLogState*> GLogState;
	FLogState& BuildLog();
} // namespace LogPrivate

// The process-wide log, built on first use.
inline FLogState& GetLog()
{
	FLogState* State = LogPrivate::GLogState.load(std::memory_order_acquire);
	return State ? *State : LogPrivate::BuildLog();
}
// The teardown's release of the log object (FLogState::Detach).
void ReleaseLog();

// Checks the level first; only then formats Pattern ("{0}" placeholders) with Args and writes.
template <typename... TArgs>
void LogFormatted(FLogState& Log, ELogLevel Level, ELogCategory Category, const TCHAR* Pattern, TArgs&&... Args)
{
	if (!Log.Admits(Category, Level))
	{
		return;
	}
	const FOrderedFormatArg Arguments[] = {FOrderedFormatArg(), FOrderedFormatArg(std::forward<TArgs>(Args))...};
	Log.Write(Category, Level, FStringFormatter::Format(Pattern, TArrayView<const FOrderedFormatArg>(Arguments + 1, sizeof...(TArgs))));
}

// The sink that takes the WebRTC layer's own lines into the LibRtc log: "(Web-rtc internal): <line>"
// in the WebRtc category, at Verbose, Info, Warning or Error after the line's severity. The layer
// redacts what GStreamer and libnice write before any sink sees it. Called on the logging thread.
class FWebRtcLogSink final : public LogSink
{
public:
	// The tag is not shown.
	void OnLogMessage(const std::string& Message, LoggingSeverity Severity, const char* Tag) override;
	void OnLogMessage(const std::string& Message, LoggingSeverity Severity) override;
	// A line without severity counts as verbose.
	void OnLogMessage(const std::string& Message) override;
};

// Whether the sink is installed with the layer and the level it is installed at (300 unless
// changed). The RTCP client installs it while its threads run; Mutex serialises installing,
// re-installing and removing.
struct FWebRtcLogSinkHolder
{
	std::mutex Mutex;
	bool bInstalled = false;
	std::atomic<int32> Level{static_cast<int32>(ELogLevel::Warning)};
	TStrongPtr<FWebRtcLogSink> Sink;
};

FWebRtcLogSinkHolder& GetWebRtcLogSink();
// (Re)adds the sink to the layer's log streams at the severity of the holder's level (100 and 200
// error, 300 warning, 400 info, 500 and 600 verbose, else none); the caller holds Mutex and sets
// bInstalled. The layer's debug threshold is left alone: it is process-wide and the peer-to-peer
// client's sink keeps and restores it, and a sink's own severity is what lets its lines through.
void UpdateWebRtcLogSink(FWebRtcLogSinkHolder& Holder);
// Takes the sink out of the layer's log streams; the caller holds Mutex and clears bInstalled.
void RemoveWebRtcLogSink(FWebRtcLogSinkHolder& Holder);
// The teardown's release of the holder: the sink leaves the layer if it is still installed and is
// dropped.
void ReleaseWebRtcLogSink();
} // namespace LibRtc
