// The log bridge: the output device through which the library's log lines reach the application's
// log callback. QNV_Initialize creates it and makes it ready; the teardown destroys it.
//
// The device is a master-thread device of the log hub: the hub calls it on its master thread (the
// thread that initialised the library) and buffers lines of other threads until that thread logs
// again or someone flushes, so the callback runs on the thread that drives the library. The
// callback, the level list and the state have no lock: the exports and the deliveries belong to
// that thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Logging/OutputDevice.h"
#include "qnv_logging.h"

#include <atomic>

class FLogChannel;

// The bridge's life, in the order it goes through it; it never goes back.
enum class ELogBridgeState : int32
{
	// No device yet.
	None,
	// The device exists and is registered with the output-device hub.
	Created,
	// The application may set its callback and levels.
	Ready,
	// Torn down: the exports refuse for the rest of the process.
	Destroyed,
};
ELogBridgeState GetLogBridgeState();

// Builds the device and registers it with the hub: None -> Created.
void CreateLogBridge();
// Created -> Ready. Lines the hub still holds from before are dropped, never delivered.
void MakeLogBridgeReady();
// Unregisters and destroys the device when Created or Ready: -> Destroyed. The hub is then torn
// down: it delivers what it buffered to the devices still registered and lets go of all of them.
// Called from inside the application's callback, it only silences the device, which stays
// registered, and leaves the hub as it is (the delivery that called the application still runs).
void DestroyLogBridge();

// The device. The process has the one that CreateLogBridge makes; tests make their own.
class FLog final : public FOutputDevice
{
public:
	// The level of a category the application never set.
	static constexpr int32 DefaultCategoryLevel = QNV_LOG_Warning;
	// The longest line, in UTF-8 bytes, converted on the stack; longer ones take one heap block.
	static constexpr int32 MaxStackLineBytes = 1022;
	// The longest line delivered; longer ones are dropped.
	static constexpr int32 MaxLineBytes = 4094;

	FLog() = default;
	~FLog() override = default;
	FLog(const FLog&) = delete;
	FLog& operator=(const FLog&) = delete;

	void Serialize(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category) override;
	void SerializeWithTime(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category, double Time) override;
	bool AcceptsForcedFlush() const override { return true; }
	bool AcceptsAnyThread() const override { return false; }

	// Null stops the delivery.
	void SetCallback(QNV_LoggingCallback InCallback);
	// Stores the level of a category value (every table category for QNV_LC_ALL_CATEGORIES) and
	// gives the matching log category the corresponding engine verbosity. Any values are taken.
	void SetLogLevel(int32 Category, int32 Level);
	// The level stored for a category value, or DefaultCategoryLevel.
	int32 GetCategoryLevel(int32 Category) const;
	// Frees the level list (the device is going away).
	void ReleaseLevels();

	// The interface's category value of a log category name: QNV_LC_ALL_CATEGORIES for a name
	// outside the table.
	static int32 CategoryValueOf(FInternedName Category);
	// The log category whose engine verbosity a category value's level sets: the table's category
	// for 1 to 31 (null for a value without one), "LogQNV" for every other value.
	static FLogChannel* EngineChannelOf(int32 Category);
	static int32 VerbosityToLogLevel(EVerbosity Verbosity);
	static EVerbosity LogLevelToVerbosity(int32 Level);

private:
	struct FCategoryLevel
	{
		int32 Category;
		int32 Level;
	};

	// The index of the first pair whose category is not below Category.
	int32 LowerBound(int32 Category) const;
	void StoreLevel(int32 Category, int32 Level);

	std::atomic<QNV_LoggingCallback> Callback{nullptr};
	// Sorted by category value, one pair per value.
	TArray<FCategoryLevel> GLogCategoryLevels;
};
