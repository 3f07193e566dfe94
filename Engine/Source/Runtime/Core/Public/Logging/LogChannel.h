// FLogChannel: a named log category. Its level decides whether a line is written at all: a line
// of level L is written when L is not 0 and at most the category's level, and callers test that
// (Allows, or QNV_LOG) before anything is formatted. Categories are normally static objects made
// during start-up; they register with the category registry when made and leave it when destroyed.
// Any thread may read the level; the registry's thread changes it.
#pragma once

#include "CoreTypes.h"
#include "Delegates/MultiDelegate.h"
#include "Logging/LogMessage.h"
#include "Logging/LogVerbosity.h"
#include "Misc/InternedName.h"

#include <atomic>

class FLogChannelRegistry;

// Broadcast with (category name, old level, new level) whenever SetVerbosity changes a category's
// level, on the thread that changed it (the registry's thread).
using FOnChannelVerbosityChanged = TMultiDelegate<void(FInternedName, uint8, uint8)>;
FOnChannelVerbosityChanged& OnChannelVerbosityChanged();

class FLogChannel
{
public:
	// Registers with the process-wide registry (or the given one, which must outlive the category).
	FLogChannel(const ANSICHAR* InName, EVerbosity InDefaultVerbosity, FLogChannelRegistry* InRegistry = nullptr);
	~FLogChannel();

	FLogChannel(const FLogChannel&) = delete;
	FLogChannel& operator=(const FLogChannel&) = delete;

	// Whether a line of this level is written.
	bool Allows(EVerbosity Level) const
	{
		const uint8 Wanted = static_cast<uint8>(Level) & VerbosityLevelMask;
		return Wanted != 0 && Wanted <= Verbosity.load(std::memory_order_relaxed);
	}

	uint8 GetVerbosity() const { return Verbosity.load(std::memory_order_relaxed); }
	bool BreaksOnLog() const { return bBreakOnLog != 0; }
	uint8 GetDefaultVerbosity() const { return DefaultVerbosity; }
	uint8 GetCompileTimeVerbosity() const { return CompileTimeVerbosity; }
	FInternedName GetName() const { return Name.Resolve(); }

	// Level = the setting's low four bits capped by the compile-time ceiling; break flag = bit 7.
	// A changed level is broadcast through OnChannelVerbosityChanged.
	void SetVerbosity(uint8 Setting);
	void RestoreDefault() { SetVerbosity(DefaultVerbosity); }

private:
	friend class FLogChannelRegistry;

	std::atomic<uint8> Verbosity{0};
	uint8 bBreakOnLog = 0;
	// The level (with the break flag in bit 7) that "reset" returns to; the boot setting replaces it.
	uint8 DefaultVerbosity;
	uint8 CompileTimeVerbosity = static_cast<uint8>(EVerbosity::VeryVerbose);
	FDeferredName Name;
	FLogChannelRegistry* Registry;
};

// Writes a line under a category when its level lets it through; nothing is evaluated otherwise.
// QNV_LOG(LogTemp, Warning, u"Request failed: %d", Code)
#define QNV_LOG(Channel, Level, Pattern, ...)                                                                         \
	do                                                                                                                \
	{                                                                                                                 \
		if ((Channel).Allows(EVerbosity::Level))                                                                      \
		{                                                                                                             \
			LogMessage(nullptr, 0, (Channel).GetName(), EVerbosity::Level, Pattern __VA_OPT__(, ) __VA_ARGS__);        \
		}                                                                                                             \
	} while (0)
