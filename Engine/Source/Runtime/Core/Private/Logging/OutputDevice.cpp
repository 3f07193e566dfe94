/*
 * Provides default routes to a device's Serialize. LogFormatted formats a line and passes it to
 * Log, which takes verbosity and category from the calling thread's context, or from a default one
 * if there is none. SerializeWithTime drops the time.
 */
#include "Logging/OutputDevice.h"

#include "HAL/ThreadLocalSlot.h"
#include "Logging/FormattedLine.h"

#include <cstdarg>

void FOutputDevice::SerializeWithTime(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double /*Time*/)
{
	Serialize(Text, Verbosity, Category);
}

void FOutputDevice::Log(const TCHAR* Text)
{
	const FThreadLogContext* Context = FThreadLogContext::Get();
	const FThreadLogContext Default;
	const FThreadLogContext& Used = Context ? *Context : Default;
	Serialize(Text, static_cast<EVerbosity>(Used.Verbosity), Used.Category);
}

void FOutputDevice::LogFormatted(const TCHAR* Pattern, ...)
{
	va_list Args;
	va_start(Args, Pattern);
	const FFormattedLine Line(Pattern, Args);
	va_end(Args);
	if (Line.Get())
	{
		Log(Line.Get());
	}
}

FThreadLogContext* FThreadLogContext::Get()
{
	// Made on first use and never deleted: threads may log while the process exits.
	static TThreadLocalRecord<FThreadLogContext> Record;
	// The static initialiser runs Create once, even when several threads arrive together.
	static const bool bCreated = Record.Create();
	(void)bCreated;
	return Record.Get();
}
