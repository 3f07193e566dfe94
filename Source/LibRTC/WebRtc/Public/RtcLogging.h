// The log sinks of the real-time layer: every line of the layer, of GStreamer and of libnice goes
// to the registered sinks and nowhere else (never to stderr). Lines from GStreamer and libnice
// have the secrets the layer knows (TURN credentials, ICE passwords) and PEM keys replaced by
// "<Redacted>" before any sink sees them. Sinks are called on whatever thread logs, so a sink must be quick and must not
// call back into the layer. Registration may happen on any thread.
#pragma once

#include "CoreTypes.h"

#include <string>

namespace LibRtc
{
enum LoggingSeverity
{
	LS_VERBOSE,
	LS_INFO,
	LS_WARNING,
	LS_ERROR,
	LS_NONE,
};

class LogSink
{
public:
	virtual ~LogSink() = default;
	virtual void OnLogMessage(const std::string& Message, LoggingSeverity Severity) = 0;
	// The forms with a tag and without a severity, for sinks that take them; by default the tag is
	// dropped and a line without severity counts as verbose.
	virtual void OnLogMessage(const std::string& Message, LoggingSeverity Severity, const char* Tag)
	{
		(void)Tag;
		OnLogMessage(Message, Severity);
	}
	virtual void OnLogMessage(const std::string& Message) { OnLogMessage(Message, LS_VERBOSE); }
};

class LogMessage
{
public:
	// Sink receives lines of MinSeverity and above until removed.
	static void AddLogToStream(LogSink* Sink, LoggingSeverity MinSeverity);
	static void RemoveLogToStream(LogSink* Sink);
	// The threshold of the debug output: lines below it are not even formatted for any sink.
	// LS_NONE (the default) leaves only the sinks' own thresholds.
	static void LogToDebug(LoggingSeverity MinSeverity);
	static LoggingSeverity GetLogToDebug();
	// The lowest threshold of any sink or the debug output: below it nothing is formatted.
	static LoggingSeverity GetMinLogSeverity();
	// Hands a line to the sinks (the layer's own lines; Text must hold no secret).
	static void Log(LoggingSeverity Severity, const std::string& Text);
};

// Replaces with "<Redacted>" every secret the layer holds (below), wherever it stands in the line
// and however the line is shaped, then ICE passwords ("ice-pwd", "password"), TURN
// "user:password@" in URIs and PEM key blocks. Any thread.
std::string RedactRtcLogLine(const std::string& Line);

// The secrets of open connections that no line may show: the TURN users and passwords they were
// configured with and the ICE passwords of their descriptions. Each Add is matched by a Remove
// once the connection that added it has stopped; a text shorter than four characters is not
// taken (replacing it everywhere would leave nothing readable). Any thread.
void AddRtcLogSecret(const std::string& Secret);
void RemoveRtcLogSecret(const std::string& Secret);
} // namespace LibRtc
