/*
 * Wraps another archive, copying its versions, state flags and limits at construction. It then
 * links itself right after the inner archive in the chain and unlinks on destruction, so the inner
 * archive must outlive it.
 */
#include "Serialization/ProxyArchive.h"

namespace
{
// Flag bits 0 to 28 are the archive's state; the top three are kept by each archive.
constexpr uint32 CopiedFlagBits = 0x1FFFFFFFu;
} // namespace

FProxyArchive::FProxyArchive(FArchive& InInner)
	: Inner(InInner)
{
	SetFileVersion(Inner.FileVersion);
	SetEngineVersion(Inner.EngineVersion);
	SetExtraVersionA(Inner.ExtraVersionA);
	SetExtraVersionB(Inner.ExtraVersionB);
	Flags = (Flags & ~CopiedFlagBits) | (Inner.Flags & CopiedFlagBits);
	MaxElementCount = Inner.MaxElementCount;
	FArchive::SetPropertyChain(Inner.PropertyChain, Inner.CurrentProperty);
	bCustomVersionsAreReset = Inner.bCustomVersionsAreReset;
	if (Inner.CustomVersions)
	{
		// A separate copy keeps later changes to either container from reaching the other.
		CustomVersions = new FCustomVersionContainer(*Inner.CustomVersions);
	}

	NextInChain = Inner.NextInChain;
	Inner.NextInChain = this;
}

FProxyArchive::~FProxyArchive()
{
	for (FArchive* Archive = &Inner; Archive; Archive = Archive->NextInChain)
	{
		if (Archive->NextInChain == this)
		{
			Archive->NextInChain = NextInChain;
			break;
		}
	}
}
