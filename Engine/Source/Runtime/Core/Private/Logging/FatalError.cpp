/*
 * Keeps the text of the latest fatal report in one fixed-size buffer and passes it to the error
 * device. FormatFatalErrorMessage prints a report to the console and stores it through
 * SetErrorHistory; ReportFatalLowLevel copies it out and logs it to GErrorDevice. The functions
 * here reach the buffer under one mutex.
 */
#include "Logging/FatalError.h"

#include "HAL/RecursiveMutex.h"
#include "HAL/SystemConsole.h"
#include "Logging/OutputDevice.h"
#include "String/CharConversion.h"
#include "String/GenericWidePlatformString.h"

#include <new>

TCHAR GErrorHistory[ErrorHistoryUnits];
std::atomic<bool> GCriticalErrorFlag{false};
FOutputDevice* GErrorDevice = nullptr;

namespace
{
FRecursiveMutex& HistoryMutex()
{
	// Never destroyed: a fatal report may come while statics are destroyed at exit.
	alignas(FRecursiveMutex) static unsigned char Storage[sizeof(FRecursiveMutex)];
	static FRecursiveMutex* const Mutex = new (Storage) FRecursiveMutex();
	return *Mutex;
}

// The call stack of the report; this platform has none to give.
constexpr TCHAR CallStackText[] = u"";
} // namespace

// Replaces the history instead of adding to it, and returns its length with the closing line
// breaks: "abc" gives 7.
int32 SetErrorHistory(const TCHAR* Text)
{
	FScopedMutexLock Lock(HistoryMutex());
	FGenericWidePlatformString::CopyBounded(GErrorHistory, Text ? Text : u"", ErrorHistoryUnits);
	FGenericWidePlatformString::CatBounded(GErrorHistory, u"\r\n\r\n", ErrorHistoryUnits);
	return WideStringLength(GErrorHistory);
}

void CopyErrorHistory(TCHAR* Out, int32 Capacity)
{
	FScopedMutexLock Lock(HistoryMutex());
	FGenericWidePlatformString::CopyBounded(Out, GErrorHistory, static_cast<SIZE_T>(Capacity));
}

void FormatFatalErrorMessage(const TCHAR* Prefix, const ANSICHAR* File, int32 Line, const TCHAR* Message)
{
	TCHAR WithCallStack[FatalMessageUnits];
	FGenericWidePlatformString::CopyBounded(WithCallStack, Message ? Message : u"", FatalMessageUnits);
	FGenericWidePlatformString::CatBounded(WithCallStack, u"\n", FatalMessageUnits);
	FGenericWidePlatformString::CatBounded(WithCallStack, CallStackText, FatalMessageUnits);

	const FNarrowToWide WideFile(File ? File : "");
	// SetErrorHistory locks this mutex again below, so it has to be recursive.
	FScopedMutexLock Lock(HistoryMutex());
	LogToSystemConsoleFormatted(u"%s [File:%s] [Line: %i] \n%s\n", Prefix, WideFile.Get(), Line, Message ? Message : u"");

	TCHAR Report[FatalMessageUnits];
	// A negative result means the report did not fit, so it is formatted again without the call
	// stack text.
	if (WideSnprintf(Report, FatalMessageUnits, u"%s [File:%s] [Line: %i] \n%s\n", Prefix, WideFile.Get(), Line,
			WithCallStack) < 0)
	{
		WideSnprintf(Report, FatalMessageUnits, u"%s [File:%s] [Line: %i] \n%s\n<< callstack too long >>", Prefix,
			WideFile.Get(), Line, Message ? Message : u"");
	}
	SetErrorHistory(Report);
}

void ReportFatalLowLevel()
{
	if (!GErrorDevice)
	{
		return;
	}
	// A private copy means the lock is not held while the device runs.
	TCHAR History[ErrorHistoryUnits];
	CopyErrorHistory(History, ErrorHistoryUnits);
	GErrorDevice->LogFormatted(u"%s", History);
}
