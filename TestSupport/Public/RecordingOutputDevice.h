// A log device that records every line it is given, with the thread that gave it, for tests of
// the log hub and of code that logs. Whether it accepts any thread and forced flushes is chosen at
// construction. Its record is guarded, so any-thread use is safe.
#pragma once

#include "Logging/OutputDevice.h"

#include <mutex>
#include <string>
#include <vector>

class FRecordingOutputDevice : public FOutputDevice
{
public:
	struct FLine
	{
		std::u16string Text;
		EVerbosity Verbosity;
		FInternedName Category;
		double Time;
		uint32 ThreadId;
	};

	explicit FRecordingOutputDevice(bool bInAnyThread = false, bool bInForcedFlush = false)
		: bAnyThread(bInAnyThread)
		, bForcedFlush(bInForcedFlush)
	{
	}

	void Serialize(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category) override;
	void SerializeWithTime(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double Time) override;
	void Flush() override;
	void TearDown() override;
	bool AcceptsForcedFlush() const override { return bForcedFlush; }
	bool AcceptsAnyThread() const override { return bAnyThread; }

	std::vector<FLine> Lines() const;
	// The texts alone, in the order received.
	std::vector<std::u16string> Texts() const;
	int Flushes() const;
	int TearDowns() const;

private:
	const bool bAnyThread;
	const bool bForcedFlush;
	mutable std::mutex Mutex;
	std::vector<FLine> Recorded;
	int NumFlushes = 0;
	int NumTearDowns = 0;
};
