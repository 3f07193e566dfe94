/*
 * Formats a printf-style message and routes it by the level bits of its verbosity. Fatal messages
 * go through one shared static buffer and a stack copy to FormatFatalErrorMessage; other levels
 * become a formatted line for the output device hub. The argument list is closed on both paths.
 */
#include "Logging/LogMessage.h"

#include "HAL/RecursiveMutex.h"
#include "Logging/FatalError.h"
#include "Logging/FormattedLine.h"
#include "Logging/OutputDeviceHub.h"
#include "String/GenericWidePlatformString.h"

#include <cstdarg>
#include <new>

namespace
{
constexpr int32 FatalFormatUnits = 8192;

struct FFatalFormatting
{
	FRecursiveMutex Mutex;
	TCHAR Buffer[FatalFormatUnits];
};

FFatalFormatting& GetFatalFormatting()
{
	// Placement in static storage means no destructor runs at exit, so a late fatal message still
	// finds a live mutex.
	alignas(FFatalFormatting) static unsigned char Storage[sizeof(FFatalFormatting)];
	static FFatalFormatting* const Formatting = new (Storage) FFatalFormatting();
	return *Formatting;
}

void LogFatal(const ANSICHAR* File, int32 Line, const TCHAR* Pattern, va_list Args)
{
	TCHAR Message[FatalMessageUnits];
	{
		FFatalFormatting& Formatting = GetFatalFormatting();
		FScopedMutexLock Lock(Formatting.Mutex);
		const TCHAR* PatternCursor = Pattern;
		// A text too long for the buffer is kept cut short.
		FGenericWidePlatformString::GetVarArgs(Formatting.Buffer, FatalFormatUnits, PatternCursor, Args);
		// Copying under the lock keeps another thread's fatal text out of this message once the
		// lock is released.
		FGenericWidePlatformString::CopyBounded(Message, Formatting.Buffer, FatalMessageUnits);
	}
	FormatFatalErrorMessage(u"Fatal error:", File, Line, Message);
}
} // namespace

void LogMessage(const ANSICHAR* File, int32 Line, FInternedName Category, EVerbosity Verbosity, const TCHAR* Pattern, ...)
{
	va_list Args;
	va_start(Args, Pattern);
	if ((static_cast<uint8>(Verbosity) & VerbosityLevelMask) == static_cast<uint8>(EVerbosity::Fatal))
	{
		LogFatal(File, Line, Pattern, Args);
		va_end(Args);
		return;
	}
	const FFormattedLine Text(Pattern, Args);
	va_end(Args);
	if (Text.Get())
	{
		// The hub replaces a negative time with the seconds since start.
		FOutputDeviceHub::Get().SerializeWithTime(Text.Get(), Verbosity, Category, -1.0);
	}
}
