/*
 * Turns each log call into one line of text and writes it to the system console. The time passed
 * in is ignored; when timestamps are on, the stamp comes from the clock.
 */
#include "Logging/DebugOutputDevice.h"

#include "HAL/SystemConsole.h"
#include "String/FString.h"

std::atomic<bool> GLogTimestampsOn{false};
std::atomic<uint64> GLogFrameCount{0};

void FDebugOutputDevice::Serialize(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category)
{
	SerializeWithTime(Text, Verbosity, Category, -1.0);
}

void FDebugOutputDevice::SerializeWithTime(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double /*Time*/)
{
	if (Verbosity == EVerbosity::SetColor)
	{
		return;
	}
	FString Line;
	if (GLogTimestampsOn.load(std::memory_order_relaxed))
	{
		// The frame number wraps at 1000, so frame 12345 prints as [345].
		Line.AppendFormatted(u"[%s][%3llu]", *Clock().ToString(u"%Y.%m.%d-%H.%M.%S:%s"),
			static_cast<unsigned long long>(GLogFrameCount.load(std::memory_order_relaxed) % 1000));
	}
	if (!Category.IsNone())
	{
		Line += Category.ToString();
		Line += u": ";
	}
	if (Verbosity != EVerbosity::Log)
	{
		Line += GetVerbosityName(Verbosity);
		Line += u": ";
	}
	if (Text)
	{
		Line += Text;
	}
	// The line goes in as an argument, so percent signs in it stay plain text.
	LogToSystemConsoleFormatted(u"%s%s", *Line, u"\n");
}
