// The integrated-platform options container behind QNV_HIntegratedPlatformOptionsContainer: the
// options of the integrated platforms an application describes before it creates a platform, and
// the copy of them that platform creation takes. No integrated platform is supported on this
// operating system, so every add that passes its checks is refused and a container stays empty.
// The application's handle holds one strong reference; a copy of the entries shares them. One
// thread at a time per container.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_integrated_platform.h"

namespace Zelk::Farlink
{
// What an accepted add would keep of one integrated platform.
struct FIntegratedPlatformOptions
{
	FString Type;
	uint32 Flags = 0;
};

class FIntegratedPlatformOptionsContainer final
{
public:
	// A new, empty container that knows its own block.
	static TStrongPtr<FIntegratedPlatformOptionsContainer> Create();

	// Checks the options in order, logging each refusal in LogQNVIntegratedPlatform at Error: the
	// version (exactly 1), the options and their type (not null), the flags (Disabled with neither
	// ManagedBy flag, not both ManagedBy flags), then the platform itself, which no integrated
	// platform of this operating system matches. A refusal leaves the container unchanged.
	QNV_EResult Add(const QNV_IntegratedPlatformOptionsContainer_AddOptions& Options);

	// The entries, each with one more strong reference, in an array sized to them exactly.
	TArray<TStrongPtr<FIntegratedPlatformOptions>> CopyEntries() const;

	// Empty while the container is being destroyed.
	TStrongPtr<FIntegratedPlatformOptionsContainer> AsShared() const { return Self.Acquire(); }

private:
	TWeakRef<FIntegratedPlatformOptionsContainer> Self;
	TArray<TStrongPtr<FIntegratedPlatformOptions>> Entries;
};

// The entries of the container behind a handle; none for a null handle.
TArray<TStrongPtr<FIntegratedPlatformOptions>> CopyIntegratedPlatformEntries(QNV_HIntegratedPlatformOptionsContainer Handle);
} // namespace Zelk::Farlink

// The application's one owning reference to a container.
struct QNV_IntegratedPlatformOptionsContainerHandle
{
	TStrongPtr<Zelk::Farlink::FIntegratedPlatformOptionsContainer> Container;
};
