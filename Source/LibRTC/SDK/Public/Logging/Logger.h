// The application side of the real-time library's log: one logger callable that receives
// (category, level, text) for the lines the library's output device picks up from the engine log,
// and the level settings, WebRTC's included. The RTC client registers its logger and sets the
// levels when it starts and puts a no-op logger back when it stops.
//
// Threads: RegisterLogger, ResetLogger and SetLogLevel on the game thread; Log from any thread (the
// hub calls the device on the thread that writes the line). The logger is swapped under a lock and
// Log calls a reference taken under it, so a line racing a swap reaches the old or the new logger,
// never a half-replaced one; the registered callable must accept calls from any thread.
#pragma once

#include "CoreTypes.h"
#include "Logging/LibRtcLog.h"
#include "Logging/OutputDevice.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <mutex>

namespace LibRtc
{
// (category, level, text).
using FLoggerFunction = TCallable<void(int32, int32, const FString&)>;

class FLogger
{
public:
	FLogger();
	virtual ~FLogger();

	// Replaces the logger (the previous one is destroyed once no line still runs it); answers 0.
	virtual EResultCode RegisterLogger(FLoggerFunction Logger);
	// Category 0 to 7, or 0x7fffffff for all eight: sets the LibRtc level and the engine
	// category's verbosity, and WebRTC's sink level for the WebRtc category. Any other category
	// answers 4.
	virtual EResultCode SetLogLevel(int32 Category, int32 Level);
	// Hands one line to the logger.
	virtual void Log(int32 Category, int32 Level, const FString& Text);
	// Puts the do-nothing logger back.
	virtual void ResetLogger();

private:
	void Swap(FLoggerFunction Logger);

	std::mutex Mutex;
	TStrongPtr<FLoggerFunction> Current;
};

template <>
void BuildService<FLogger>(TStrongPtr<FLogger>& Slot);

// The engine output device of the log object: maps a line's engine category and verbosity to a
// LibRtc category and level and hands it to the logger. Lines of other categories (Other) pass only
// up to Other's level. Accepts any thread.
class FLogOutputDevice final : public FOutputDevice
{
public:
	// Owner is the log object that holds the device: its Other level filters the lines.
	FLogOutputDevice(const FLogState& InOwner, TStrongPtr<FLogger> InLogger);

	void Serialize(const TCHAR* Text, EVerbosity Verbosity, FInternedName Category) override;
	bool AcceptsForcedFlush() const override { return true; }
	bool AcceptsAnyThread() const override { return true; }

private:
	const FLogState& Owner;
	TStrongPtr<FLogger> Logger;
};
} // namespace LibRtc
