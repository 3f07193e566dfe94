// The log call against the plain C route to the same place: snprintf of the line and a write to a
// discarding descriptor (/dev/null). Measured: a suppressed line (one level check), a delivered
// line (formatting, the hub, a device that converts it to UTF-8 and writes it to /dev/null), and
// lines per second from 8 threads, whose lines the hub buffers and a flush delivers.
#include "Logging/LogChannel.h"
#include "Logging/OutputDeviceHub.h"
#include "String/CharConversion.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace
{
int DiscardDescriptor()
{
	static const int Descriptor = open("/dev/null", O_WRONLY);
	return Descriptor;
}

// Writes every line to /dev/null as UTF-8, as a file or console device would.
class FDiscardDevice : public FOutputDevice
{
public:
	void Serialize(const TCHAR* Text, EVerbosity, FInternedName) override
	{
		const FWideToUtf8 Utf8(Text);
		benchmark::DoNotOptimize(write(DiscardDescriptor(), Utf8.Get(), static_cast<size_t>(Utf8.Length())));
	}
};

FLogChannel LogBench("LogBench", EVerbosity::Warning);
FDiscardDevice GDevice;

void RegisterDevice()
{
	static const bool bRegistered = [] {
		FOutputDeviceHub::Get().AddOutputDevice(&GDevice);
		return true;
	}();
	(void)bRegistered;
}

void BM_LogSuppressed(benchmark::State& State)
{
	int32 Value = 0;
	for (auto _ : State)
	{
		QNV_LOG(LogBench, Verbose, u"Request %d failed: %s", ++Value, u"timeout");
		benchmark::DoNotOptimize(Value);
	}
}

void BM_LogDelivered(benchmark::State& State)
{
	RegisterDevice();
	FOutputDeviceHub::Get().MakeCallingThreadMaster();
	int32 Value = 0;
	for (auto _ : State)
	{
		QNV_LOG(LogBench, Warning, u"Request %d failed: %s", ++Value, u"timeout");
	}
	State.SetItemsProcessed(State.iterations());
}

void BM_SnprintfWrite(benchmark::State& State)
{
	int Value = 0;
	char Line[512];
	for (auto _ : State)
	{
		const int Length = std::snprintf(Line, sizeof(Line), "Request %d failed: %s", ++Value, "timeout");
		benchmark::DoNotOptimize(write(DiscardDescriptor(), Line, static_cast<size_t>(Length)));
	}
	State.SetItemsProcessed(State.iterations());
}

// Every thread logs; the first one also delivers what the others buffered, as the ticking thread
// does once per tick.
void BM_LogFromThreads(benchmark::State& State)
{
	RegisterDevice();
	int32 Value = 0;
	for (auto _ : State)
	{
		QNV_LOG(LogBench, Warning, u"Request %d failed: %s", ++Value, u"timeout");
		if (State.thread_index() == 0 && (Value & 63) == 0)
		{
			FOutputDeviceHub::Get().FlushThreadedLogs();
		}
	}
	if (State.thread_index() == 0)
	{
		FOutputDeviceHub::Get().FlushThreadedLogs();
	}
	State.SetItemsProcessed(State.iterations());
}

void BM_SnprintfWriteFromThreads(benchmark::State& State)
{
	BM_SnprintfWrite(State);
}
} // namespace

BENCHMARK(BM_LogSuppressed);
BENCHMARK(BM_SnprintfWrite);
BENCHMARK(BM_LogDelivered);
BENCHMARK(BM_LogFromThreads)->Threads(8)->UseRealTime();
BENCHMARK(BM_SnprintfWriteFromThreads)->Threads(8)->UseRealTime();
