// The error device: receives fatal reports (ReportFatalLowLevel writes the error history to it
// through GErrorDevice). The first report raises GCriticalErrorFlag and becomes the error history;
// every report is written to the system log and logged under LogHAL, and the hub is flushed. The
// process is never ended. Any thread; reports are rare and serialised by the fatal path's locks.
#pragma once

#include "CoreTypes.h"
#include "Logging/OutputDevice.h"

class FErrorOutputDevice : public FOutputDevice
{
public:
	void Serialize(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category) override;
	bool AcceptsForcedFlush() const override { return true; }

	virtual void HandleError();

	// The history's length after the first report; 0 before.
	int32 GetErrorPosition() const { return ErrorPosition; }

private:
	int32 ErrorPosition = 0;
};
