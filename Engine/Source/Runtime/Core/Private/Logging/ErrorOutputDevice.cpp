/*
 * Writes an error's text to the system console first, then logs it, stores it as the error
 * history, and has HandleError log that history and flush the output devices.
 */
#include "Logging/ErrorOutputDevice.h"

#include "HAL/SystemConsole.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/FatalError.h"
#include "Logging/OutputDeviceHub.h"

void FErrorOutputDevice::Serialize(const TCHAR* Text, EVerbosity /*Verbosity*/, FInternedName /*Category*/)
{
	if (!Text)
	{
		Text = u"";
	}
	LogToSystemConsole(u"\nappError called: \n");
	LogToSystemConsole(Text);
	LogToSystemConsole(u"\n");
	// The exchange lets one caller through; a nested or later error is logged but leaves the
	// stored history alone.
	if (!GCriticalErrorFlag.exchange(true))
	{
		QNV_LOG(LogHAL, Error, u"appError called: %s", Text);
		ErrorPosition = SetErrorHistory(Text);
	}
	else
	{
		QNV_LOG(LogHAL, Error, u"Error reentered: %s", Text);
	}
	HandleError();
}

void FErrorOutputDevice::HandleError()
{
	GCriticalErrorFlag = true;
	if (LogHAL.Allows(EVerbosity::Log))
	{
		TCHAR History[ErrorHistoryUnits];
		CopyErrorHistory(History, ErrorHistoryUnits);
		QNV_LOG(LogHAL, Log, u"=== Critical error: ===\n\n%s\n", u"");
		QNV_LOG(LogHAL, Log, u"%s", History);
	}
	FOutputDeviceHub::Get().Flush();
	LogToSystemConsole(u"\n\nExiting due to error\n");
}
