#include "Logging/LogChannel.h"

#include "Logging/LogChannelRegistry.h"

#include <new>

FLogChannel::FLogChannel(const ANSICHAR* InName, EVerbosity InDefaultVerbosity, FLogChannelRegistry* InRegistry)
	: DefaultVerbosity(static_cast<uint8>(InDefaultVerbosity))
	, Name(InName)
	, Registry(InRegistry ? InRegistry : &FLogChannelRegistry::Get())
{
	SetVerbosity(DefaultVerbosity);
	Registry->AddChannel(this);
}

FLogChannel::~FLogChannel()
{
	Registry->RemoveChannel(this);
}

FOnChannelVerbosityChanged& OnChannelVerbosityChanged()
{
	// Made on first use, so categories made during static start-up find it, and never destroyed,
	// so categories destroyed at exit do too.
	alignas(FOnChannelVerbosityChanged) static unsigned char Storage[sizeof(FOnChannelVerbosityChanged)];
	static FOnChannelVerbosityChanged* const Delegate = new (Storage) FOnChannelVerbosityChanged();
	return *Delegate;
}

void FLogChannel::SetVerbosity(uint8 Setting)
{
	const uint8 Level = Setting & VerbosityLevelMask;
	const uint8 OldLevel = Verbosity.load(std::memory_order_relaxed);
	const uint8 NewLevel = Level < CompileTimeVerbosity ? Level : CompileTimeVerbosity;
	Verbosity.store(NewLevel, std::memory_order_relaxed);
	bBreakOnLog = (Setting & VerbosityBreakFlag) != 0 ? 1 : 0;
	// Only a listener needs the name: categories made during static start-up change their level
	// before anything listens, and must not need the name pool yet.
	if (NewLevel != OldLevel && OnChannelVerbosityChanged().IsBound())
	{
		OnChannelVerbosityChanged().Broadcast(GetName(), OldLevel, NewLevel);
	}
}
