// FFeatureRegistry: the process-wide registry in which modules publish implementations of a named
// feature ("AudioCaptureStream", ...) and other code finds them by that name. Several
// implementations may stand under one name; each (name, implementation) pair is held once. The
// registry does not own the implementations: a module unregisters its own before it goes away.
// No lock: registration and lookup happen on the thread that starts and stops the modules, and the
// notifications run on that thread inside the call.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Delegates/MultiDelegate.h"
#include "Misc/InternedName.h"

class FFeatureRegistry
{
public:
	using FFeatureChanged = TMultiDelegate<void(FInternedName, void*)>;

	// The instance, built on first use and destroyed at exit.
	static FFeatureRegistry& Get();

	FFeatureRegistry() = default;
	FFeatureRegistry(const FFeatureRegistry&) = delete;
	FFeatureRegistry& operator=(const FFeatureRegistry&) = delete;
	virtual ~FFeatureRegistry() = default;

	virtual int32 GetImplementationCount(FInternedName Name);
	// The Index-th implementation under Name, the most recently registered first; null when there
	// are not that many.
	virtual void* GetImplementation(FInternedName Name, int32 Index);
	// Adds the pair when it is not held yet; notifies FeatureRegistered in both cases.
	virtual void RegisterImplementation(FInternedName Name, void* Implementation);
	// Removes the pair when it is held; notifies FeatureUnregistered in both cases.
	virtual void UnregisterImplementation(FInternedName Name, void* Implementation);
	virtual FFeatureChanged& OnFeatureRegistered() { return FeatureRegistered; }
	virtual FFeatureChanged& OnFeatureUnregistered() { return FeatureUnregistered; }

private:
	// Each name's implementations, the most recently added first (the order a lookup by index
	// walks them).
	THashMap<FInternedName, TArray<void*>> Implementations;
	FFeatureChanged FeatureRegistered;
	FFeatureChanged FeatureUnregistered;
};
