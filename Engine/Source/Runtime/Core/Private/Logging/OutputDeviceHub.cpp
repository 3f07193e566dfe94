#include "Logging/OutputDeviceHub.h"

#include "HAL/Heap.h"
#include "HAL/PlatformProcess.h"
#include "HAL/PlatformTime.h"
#include "Logging/CoreLogChannels.h"
#include "String/FString.h"
#include "String/GenericWidePlatformString.h"

#include <cstring>
#include <new>
#include <utility>

// A dispatch's own copy of a device list: up to 16 devices inline, more in an array.
class FOutputDeviceHub::FDeviceCopy
{
public:
	static constexpr int32 InlineCount = 16;

	void CopyFrom(const TArray<FOutputDevice*>& Source)
	{
		Count = Source.Num();
		if (Count <= InlineCount)
		{
			if (Count > 0)
			{
				std::memcpy(Inline, Source.GetData(), sizeof(FOutputDevice*) * static_cast<SIZE_T>(Count));
			}
			Data = Inline;
		}
		else
		{
			Overflow = Source;
			Data = Overflow.GetData();
		}
	}

	bool IsEmpty() const { return Count == 0; }
	FOutputDevice* const* begin() const { return Data; }
	FOutputDevice* const* end() const { return Data + Count; }

private:
	FOutputDevice* Inline[InlineCount];
	TArray<FOutputDevice*> Overflow;
	FOutputDevice* const* Data = Inline;
	int32 Count = 0;
};

namespace
{
// Dispatches the calling thread is inside (a device that logs from its Serialize nests one).
thread_local int32 GDispatchDepth = 0;

double SecondsSinceStart()
{
	return FPlatformClock::Seconds() - FPlatformClock::StartSeconds;
}

// A copy of Text in a block of its own; null when none can be had.
TCHAR* CopyToOwnBlock(const TCHAR* Text, int32 Length)
{
	TCHAR* Copy = static_cast<TCHAR*>(FHeap::Malloc(static_cast<SIZE_T>(Length + 1) * sizeof(TCHAR)));
	if (Copy)
	{
		std::memcpy(Copy, Text, static_cast<SIZE_T>(Length + 1) * sizeof(TCHAR));
	}
	return Copy;
}
} // namespace

FOutputDeviceHub& FOutputDeviceHub::Get()
{
	alignas(FOutputDeviceHub) static unsigned char Storage[sizeof(FOutputDeviceHub)];
	static FOutputDeviceHub* const Hub = new (Storage) FOutputDeviceHub();
	return *Hub;
}

FOutputDeviceHub::FOutputDeviceHub()
	: MasterThreadId(FPlatformProcess::GetCurrentThreadId())
{
}

FOutputDeviceHub::~FOutputDeviceHub()
{
	for (const FBufferedLine& Line : BufferedLines)
	{
		FreeOwnedText(Line);
	}
	for (const FBufferedLine& Line : Backlog)
	{
		FreeOwnedText(Line);
	}
}

void FOutputDeviceHub::FreeOwnedText(const FBufferedLine& Line)
{
	if (!Line.bTextInRing)
	{
		FHeap::Free(Line.Text);
	}
}

bool FOutputDeviceHub::IsMasterThread() const
{
	return FPlatformProcess::GetCurrentThreadId() == MasterThreadId.load(std::memory_order_relaxed);
}

void FOutputDeviceHub::WaitForDispatchesAndLock()
{
	PendingListChanges.fetch_add(1, std::memory_order_acq_rel);
	DeviceListLock.Lock();
	while (DispatchCount.load(std::memory_order_acquire) != 0)
	{
		DeviceListLock.Unlock();
		FPlatformProcess::Sleep(0.0f);
		DeviceListLock.Lock();
	}
	PendingListChanges.fetch_sub(1, std::memory_order_acq_rel);
}

void FOutputDeviceHub::AddOutputDevice(FOutputDevice* Device)
{
	if (!Device)
	{
		return;
	}
	WaitForDispatchesAndLock();
	TArray<FOutputDevice*>& List = Device->AcceptsAnyThread() ? AnyThreadDevices : MasterThreadDevices;
	List.AddUnique(Device);
	NumDevices.store(MasterThreadDevices.Num() + AnyThreadDevices.Num(), std::memory_order_release);
	DeviceListLock.Unlock();
}

void FOutputDeviceHub::RemoveOutputDevice(FOutputDevice* Device)
{
	WaitForDispatchesAndLock();
	MasterThreadDevices.Remove(Device);
	AnyThreadDevices.Remove(Device);
	NumDevices.store(MasterThreadDevices.Num() + AnyThreadDevices.Num(), std::memory_order_release);
	DeviceListLock.Unlock();
}

void FOutputDeviceHub::BeginDispatch(FDeviceCopy& OutMaster, FDeviceCopy& OutAnyThread)
{
	// A list change waits for every dispatch to end; letting new dispatches start meanwhile would
	// starve it for as long as other threads keep logging. A nested dispatch goes on: the change
	// is already waiting for the dispatch it is part of.
	if (GDispatchDepth == 0)
	{
		while (PendingListChanges.load(std::memory_order_acquire) != 0)
		{
			FPlatformProcess::Sleep(0.0f);
		}
	}
	++GDispatchDepth;
	FScopedMutexLock Lock(DeviceListLock);
	DispatchCount.fetch_add(1, std::memory_order_relaxed);
	OutMaster.CopyFrom(MasterThreadDevices);
	OutAnyThread.CopyFrom(AnyThreadDevices);
}

void FOutputDeviceHub::EndDispatch()
{
	{
		FScopedMutexLock Lock(DeviceListLock);
		DispatchCount.fetch_sub(1, std::memory_order_release);
	}
	--GDispatchDepth;
}

void FOutputDeviceHub::Serialize(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category)
{
	Dispatch(Text, Verbosity, Category, -1.0);
}

void FOutputDeviceHub::SerializeWithTime(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double Time)
{
	Dispatch(Text, Verbosity, Category, Time);
}

void FOutputDeviceHub::Dispatch(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double Time)
{
	if (!Text)
	{
		Text = u"";
	}
	if (Time < 0.0)
	{
		Time = SecondsSinceStart();
	}
	FDeviceCopy Master;
	FDeviceCopy AnyThread;
	BeginDispatch(Master, AnyThread);

	for (FOutputDevice* Device : AnyThread)
	{
		Device->SerializeWithTime(Text, Verbosity, Category, Time);
	}

	if (bBacklogEnabled.load(std::memory_order_relaxed))
	{
		FScopedMutexLock Lock(BacklogLock);
		if (bBacklogEnabled.load(std::memory_order_relaxed))
		{
			TCHAR* Copy = CopyToOwnBlock(Text, WideStringLength(Text));
			if (Copy)
			{
				Backlog.Add(FBufferedLine{Copy, Category, Time, Verbosity, false});
			}
		}
	}

	if (IsMasterThread() && !Master.IsEmpty())
	{
		DeliverBufferedLines(Master, AnyThread, true);
		for (FOutputDevice* Device : Master)
		{
			Device->SerializeWithTime(Text, Verbosity, Category, Time);
		}
	}
	else
	{
		BufferLine(Text, Verbosity, Category, Time);
	}
	EndDispatch();
}

bool FOutputDeviceHub::HasPendingLines() const
{
	return NumBufferedLines.load(std::memory_order_relaxed) != 0 || NumDroppedLines.load(std::memory_order_relaxed) != 0;
}

void FOutputDeviceHub::BufferLine(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double Time)
{
	const int32 Length = WideStringLength(Text);
	FScopedMutexLock Lock(BufferedLinesLock);
	// The oldest lines are kept, so that what is delivered reads as it happened up to the gap.
	if (BufferedLines.Num() >= MaxBufferedLines || Length >= MaxBufferedUnits - NumBufferedUnits)
	{
		++DroppedLines;
		NumDroppedLines.store(DroppedLines, std::memory_order_relaxed);
		return;
	}
	const int32 Current = TextRing.Current;
	const bool bCurrentFree = TextRing.Deliveries[Current] == 0;
	FBufferedLine Line{nullptr, Category, Time, Verbosity, false};
	// A buffer still marked belongs to a delivery running on another thread: writing into it would
	// overwrite texts that delivery is reading, so such a line takes a block of its own instead of
	// waiting for the delivery.
	if (bCurrentFree && TextRing.Used[Current] + Length + 1 <= RingBufferUnits)
	{
		Line.Text = TextRing.Buffers[Current] + TextRing.Used[Current];
		std::memcpy(Line.Text, Text, static_cast<SIZE_T>(Length + 1) * sizeof(TCHAR));
		TextRing.Used[Current] += Length + 1;
		Line.bTextInRing = true;
	}
	else
	{
		Line.Text = CopyToOwnBlock(Text, Length);
		if (!Line.Text)
		{
			return;
		}
	}
	BufferedLines.Add(Line);
	NumBufferedUnits += Length + 1;
	NumBufferedLines.store(BufferedLines.Num(), std::memory_order_relaxed);
}

void FOutputDeviceHub::DeliverBufferedLines(const FDeviceCopy& MasterDevices, const FDeviceCopy& AnyThreadDevices,
	bool bForced)
{
	if (!HasPendingLines())
	{
		return;
	}
	TArray<FBufferedLine> Moved;
	int32 MarkedBuffer = -1;
	int32 Dropped = 0;
	{
		FScopedMutexLock Lock(BufferedLinesLock);
		if ((BufferedLines.IsEmpty() && DroppedLines == 0) || (MasterDevices.IsEmpty() && AnyThreadDevices.IsEmpty()))
		{
			return;
		}
		if (!MasterDevices.IsEmpty())
		{
			Moved = std::move(BufferedLines);
			Dropped = DroppedLines;
		}
		else
		{
			// Only any-thread devices exist, and they had every line when it was written.
			for (const FBufferedLine& Line : BufferedLines)
			{
				FreeOwnedText(Line);
			}
			BufferedLines.Clear();
		}
		MarkedBuffer = TextRing.Current;
		++TextRing.Deliveries[MarkedBuffer];
		TextRing.Current = (MarkedBuffer + 1) % NumRingBuffers;
		TextRing.Used[TextRing.Current] = 0;
		NumBufferedLines.store(0, std::memory_order_relaxed);
		NumBufferedUnits = 0;
		DroppedLines = 0;
		NumDroppedLines.store(0, std::memory_order_relaxed);
	}

	const auto DeliverToMasterDevices = [&](const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double Time)
	{
		for (FOutputDevice* Device : MasterDevices)
		{
			if (bForced || Device->AcceptsForcedFlush())
			{
				Device->SerializeWithTime(Text, Verbosity, Category, Time);
			}
		}
	};
	for (const FBufferedLine& Line : Moved)
	{
		DeliverToMasterDevices(Line.Text, Line.Verbosity, Line.Category, Line.Time);
	}
	if (Dropped > 0)
	{
		// The gap is told where it happened: after the lines that waited, before any newer line.
		const FString Notice = FString::Printf(
			u"%d log lines of other threads were dropped: at most %d lines of %d UTF-16 units in all wait for delivery", Dropped,
			MaxBufferedLines, MaxBufferedUnits);
		DeliverToMasterDevices(*Notice, EVerbosity::Warning, LogOutputDevice.GetName(), SecondsSinceStart());
	}

	{
		FScopedMutexLock Lock(BufferedLinesLock);
		--TextRing.Deliveries[MarkedBuffer];
	}
	for (const FBufferedLine& Line : Moved)
	{
		FreeOwnedText(Line);
	}
}

void FOutputDeviceHub::Flush()
{
	// Without a device there is nobody to flush or to deliver to (lines stay buffered).
	if (NumDevices.load(std::memory_order_acquire) == 0)
	{
		return;
	}
	FDeviceCopy Master;
	FDeviceCopy AnyThread;
	BeginDispatch(Master, AnyThread);
	if (IsMasterThread())
	{
		DeliverBufferedLines(Master, AnyThread, true);
		for (FOutputDevice* Device : Master)
		{
			Device->Flush();
		}
	}
	for (FOutputDevice* Device : AnyThread)
	{
		Device->Flush();
	}
	EndDispatch();
}

void FOutputDeviceHub::FlushThreadedLogs()
{
	// The platform calls this on every tick; with nothing buffered, or nobody to deliver to, the
	// dispatch (two locks and the copies of the device lists) would deliver nothing.
	if (!HasPendingLines() || NumDevices.load(std::memory_order_acquire) == 0)
	{
		return;
	}
	FDeviceCopy Master;
	FDeviceCopy AnyThread;
	BeginDispatch(Master, AnyThread);
	DeliverBufferedLines(Master, AnyThread, true);
	EndDispatch();
}

void FOutputDeviceHub::ForceFlush()
{
	FDeviceCopy Master;
	FDeviceCopy AnyThread;
	BeginDispatch(Master, AnyThread);
	DeliverBufferedLines(Master, AnyThread, false);
	for (FOutputDevice* Device : Master)
	{
		if (Device->AcceptsForcedFlush())
		{
			Device->Flush();
		}
	}
	for (FOutputDevice* Device : AnyThread)
	{
		Device->Flush();
	}
	EndDispatch();
}

void FOutputDeviceHub::TearDown()
{
	FDeviceCopy Master;
	FDeviceCopy AnyThread;
	// The devices are taken only once no dispatch holds a copy of the lists, so none of them is
	// called by a dispatch after its teardown. The backlog lock is taken only afterwards: a
	// dispatch waits for it while it holds its copy, so holding it here during the wait would
	// deadlock.
	WaitForDispatchesAndLock();
	Master.CopyFrom(MasterThreadDevices);
	AnyThread.CopyFrom(AnyThreadDevices);
	MasterThreadDevices.Clear();
	AnyThreadDevices.Clear();
	NumDevices.store(0, std::memory_order_release);
	DeviceListLock.Unlock();

	FScopedMutexLock Backlogged(BacklogLock);
	DeliverBufferedLines(Master, AnyThread, false);
	for (FOutputDevice* Device : Master)
	{
		if (Device->AcceptsForcedFlush())
		{
			Device->Flush();
		}
		Device->TearDown();
	}
	for (FOutputDevice* Device : AnyThread)
	{
		Device->Flush();
		Device->TearDown();
	}
}

void FOutputDeviceHub::ReplayBacklog(FOutputDevice& Device)
{
	FScopedMutexLock Lock(BacklogLock);
	for (const FBufferedLine& Line : Backlog)
	{
		Device.SerializeWithTime(Line.Text, Line.Verbosity, Line.Category, Line.Time);
	}
}

void FOutputDeviceHub::EnableBacklog(bool bEnable)
{
	FScopedMutexLock Lock(BacklogLock);
	bBacklogEnabled.store(bEnable, std::memory_order_relaxed);
	if (!bEnable)
	{
		for (const FBufferedLine& Line : Backlog)
		{
			FreeOwnedText(Line);
		}
		Backlog.Clear();
	}
}

void FOutputDeviceHub::MakeCallingThreadMaster()
{
	FDeviceCopy Master;
	FDeviceCopy AnyThread;
	BeginDispatch(Master, AnyThread);
	DeliverBufferedLines(Master, AnyThread, false);
	EndDispatch();
	FScopedMutexLock Lock(BacklogLock);
	MasterThreadId.store(FPlatformProcess::GetCurrentThreadId(), std::memory_order_relaxed);
}
