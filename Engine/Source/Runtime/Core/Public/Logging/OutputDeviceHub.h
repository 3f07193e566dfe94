// The log hub: the one place every log line passes through (LogMessage hands it each line). It
// forwards a line at once, on the calling thread, to the devices that accept any thread. The other
// devices are called only on the master thread (initially the thread that made the hub): a line
// written on another thread, or while no such device exists, waits in a buffer until the master
// thread logs again or someone calls FlushThreadedLogs, and is then delivered before any newer line.
// What waits is bounded (MaxBufferedLines, MaxBufferedUnits): past that, lines of other threads are
// dropped, and the next delivery ends with one Warning line in LogOutputDevice that counts them.
// Any thread may log and flush. Devices are registered by pointer and not owned; a device is never
// removed while a dispatch may still call it.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"
#include "Logging/OutputDevice.h"

#include <atomic>

class FOutputDeviceHub : public FOutputDevice
{
public:
	// The process-wide hub, made on first use. It is never destroyed, so threads and static
	// destructors that log while the process exits still find it.
	static FOutputDeviceHub& Get();

	// A hub of its own (the process uses Get); the calling thread becomes its master thread.
	FOutputDeviceHub();
	~FOutputDeviceHub() override;

	FOutputDeviceHub(const FOutputDeviceHub&) = delete;
	FOutputDeviceHub& operator=(const FOutputDeviceHub&) = delete;

	// Registers a device once (a second add is ignored, as is null); waits while dispatches run.
	void AddOutputDevice(FOutputDevice* Device);
	// Removes every registration of the device; waits while dispatches run.
	void RemoveOutputDevice(FOutputDevice* Device);

	// Dispatches a line as LogMessage does after formatting; time -1 means now.
	void Serialize(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category) override;
	void SerializeWithTime(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double Time) override;
	// On the master thread: delivers the buffered lines and flushes the master-thread devices; on
	// any thread: flushes the any-thread devices.
	void Flush() override;
	// Takes every device away: delivers what is buffered, flushes and tears each one down.
	void TearDown() override;

	// Delivers the buffered lines to every master-thread device, on the calling thread. The
	// platform tick calls it once per tick.
	virtual void FlushThreadedLogs();
	// Delivers the buffered lines to the devices that accept it, then flushes those devices.
	virtual void ForceFlush();
	// Gives the device every line kept while the backlog was enabled, in order.
	virtual void ReplayBacklog(FOutputDevice& Device);
	// While enabled, the hub keeps a copy of every line; disabling drops the copies.
	virtual void EnableBacklog(bool bEnable);
	// Delivers what is buffered, then makes the calling thread the master thread.
	virtual void MakeCallingThreadMaster();

	// The text ring: buffered texts are packed into four buffers of this many units; a text that
	// does not fit in the room left, or meets a buffer still being delivered, gets a block of its own.
	static constexpr int32 NumRingBuffers = 4;
	static constexpr int32 RingBufferUnits = 4096;

	// The most lines, and the most UTF-16 units of text (terminators included), that wait for a
	// delivery: a master thread that stops delivering for minutes while other threads log at their
	// most verbose stays well inside both, and a process whose master thread never delivers again
	// holds at most about 20 MiB for them.
	static constexpr int32 MaxBufferedLines = 65536;
	static constexpr int32 MaxBufferedUnits = 8 * 1024 * 1024;

private:
	struct FBufferedLine
	{
		TCHAR* Text;
		FInternedName Category;
		double Time;
		EVerbosity Verbosity;
		bool bTextInRing;
	};

	struct FTextRing
	{
		TCHAR Buffers[NumRingBuffers][RingBufferUnits];
		int32 Used[NumRingBuffers] = {};
		// Deliveries in progress that read texts of each buffer; a buffer is written only while its
		// count is 0. A count, not a flag: when the ring wraps during a long delivery, a second
		// delivery may take lines from the same buffer and must not clear the first one's mark.
		int32 Deliveries[NumRingBuffers] = {};
		int32 Current = 0;
	};

	class FDeviceCopy;

	void Dispatch(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double Time);
	void BufferLine(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double Time);
	void DeliverBufferedLines(const FDeviceCopy& MasterDevices, const FDeviceCopy& AnyThreadDevices, bool bForced);
	// Copies both device lists and counts the dispatch; EndDispatch ends it.
	void BeginDispatch(FDeviceCopy& OutMaster, FDeviceCopy& OutAnyThread);
	// Whether a delivery has lines, or a count of dropped lines, to hand over.
	bool HasPendingLines() const;
	void EndDispatch();
	void WaitForDispatchesAndLock();
	bool IsMasterThread() const;
	static void FreeOwnedText(const FBufferedLine& Line);

	TArray<FBufferedLine> BufferedLines;
	TArray<FBufferedLine> Backlog;
	TArray<FOutputDevice*> MasterThreadDevices;
	TArray<FOutputDevice*> AnyThreadDevices;
	std::atomic<uint32> MasterThreadId;
	std::atomic<bool> bBacklogEnabled{false};
	FTextRing TextRing;
	FRecursiveMutex BacklogLock;
	FRecursiveMutex BufferedLinesLock;
	FRecursiveMutex DeviceListLock;
	std::atomic<int32> DispatchCount{0};
	// Device-list changes waiting for the dispatches to end; new dispatches wait for them.
	std::atomic<int32> PendingListChanges{0};
	// Mirrors BufferedLines.Num() so that a delivery with nothing to do takes no lock.
	std::atomic<int32> NumBufferedLines{0};
	// The units of the texts in BufferedLines, and the lines dropped since the last delivery
	// because the limits were reached; written under BufferedLinesLock. The count's mirror lets a
	// delivery with nothing buffered still report the drops.
	int32 NumBufferedUnits = 0;
	int32 DroppedLines = 0;
	std::atomic<int32> NumDroppedLines{0};
	// The number of devices in both lists, written under the list lock: the per-tick flushes read
	// it to do nothing while no device is installed.
	std::atomic<int32> NumDevices{0};
};
