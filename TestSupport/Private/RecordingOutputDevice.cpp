/*
 * An output device that keeps each line it is given, with its verbosity, category, time and
 * writing thread, and counts flushes and teardowns. One mutex guards the record and both counters,
 * so writers and readers may be on different threads. Readers get copies, which later lines do not
 * change.
 */
#include "RecordingOutputDevice.h"

#include "HAL/PlatformProcess.h"

void FRecordingOutputDevice::Serialize(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category)
{
	// -1.0 marks a line that came without a time.
	SerializeWithTime(Text, Verbosity, Category, -1.0);
}

void FRecordingOutputDevice::SerializeWithTime(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double Time)
{
	std::lock_guard<std::mutex> Lock(Mutex);
	// A null Text is recorded as an empty line; the thread id is taken here because this runs on
	// the writer's thread.
	Recorded.push_back(FLine{Text ? std::u16string(Text) : std::u16string(), Verbosity, Category, Time,
		FPlatformProcess::GetCurrentThreadId()});
}

void FRecordingOutputDevice::Flush()
{
	std::lock_guard<std::mutex> Lock(Mutex);
	++NumFlushes;
}

void FRecordingOutputDevice::TearDown()
{
	std::lock_guard<std::mutex> Lock(Mutex);
	++NumTearDowns;
}

std::vector<FRecordingOutputDevice::FLine> FRecordingOutputDevice::Lines() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return Recorded;
}

std::vector<std::u16string> FRecordingOutputDevice::Texts() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	std::vector<std::u16string> Result;
	for (const FLine& Line : Recorded)
	{
		Result.push_back(Line.Text);
	}
	return Result;
}

int FRecordingOutputDevice::Flushes() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return NumFlushes;
}

int FRecordingOutputDevice::TearDowns() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return NumTearDowns;
}
