// The fatal-error path: the error history that keeps the last fatal report, the flag raised by the
// first critical error, and the reports written to the system log. A fatal report never ends the
// process. Any thread; the history is written under its own lock.
#pragma once

#include "CoreTypes.h"

#include <atomic>

class FOutputDevice;

inline constexpr int32 ErrorHistoryUnits = 16384;

// The text of the last fatal report, followed by "\r\n\r\n". Read it through CopyErrorHistory.
extern TCHAR GErrorHistory[ErrorHistoryUnits];
// Raised by the first critical error handled by the error device.
extern std::atomic<bool> GCriticalErrorFlag;
// The error device; null until library initialisation makes it.
extern FOutputDevice* GErrorDevice;

// The units a fatal report's message keeps, its terminator included; the rest is cut.
constexpr int32 FatalMessageUnits = 4096;

// Writes "<Prefix> [File:<File>] [Line: <Line>] \n<Message>\n" to the system log and makes the same
// text, with the (empty) call stack after the message, the whole error history.
void FormatFatalErrorMessage(const TCHAR* Prefix, const ANSICHAR* File, int32 Line, const TCHAR* Message);

// Writes the error history to GErrorDevice; nothing while there is no error device (the history and
// the system log already hold the report).
void ReportFatalLowLevel();

// Copies the history (at most Capacity - 1 units and a terminator) under its lock.
void CopyErrorHistory(TCHAR* Out, int32 Capacity);
// Replaces the history with Text (at most 16383 units) followed by "\r\n\r\n", under its lock;
// returns the history's new length.
int32 SetErrorHistory(const TCHAR* Text);
