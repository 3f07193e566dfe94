// Custom versions: a format owner (a module, a subsystem) registers a key with the current version
// of its data, and every archive records the versions of the keys it declares, so a loader can tell
// which version of each format a stream holds.
//
// The registry is process-wide and created on first use. Registrations come from start-up code,
// usually through an FCustomVersionRegistration object at namespace scope, and are only queued; the
// first reader after new registrations folds the queue into the registered list. Any thread may
// register, unregister and read: a reader-writer lock guards the registry, readers get copies.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Misc/GlobalId.h"
#include "Misc/InternedName.h"

struct FCustomVersion;

// Checks the version a stream was written with; kept with the registration, not called by the core.
using FCustomVersionValidator = bool (*)(const FCustomVersion& Version);

struct FCustomVersion
{
	FGlobalId Key;
	int32 Version = 0;
	int32 ReferenceCount = 0;
	FCustomVersionValidator Validator = nullptr;
	FInternedName FriendlyName;
};

// The versions an archive has declared or read: one entry per key.
class FCustomVersionContainer
{
public:
	// The entry of Key, or null.
	const FCustomVersion* Find(const FGlobalId& Key) const;
	// Sets the version and name of Key's entry, adding it (reference count 1, no validator) when
	// there is none.
	void SetVersion(const FGlobalId& Key, int32 Version, FInternedName FriendlyName);
	void Add(const FCustomVersion& Entry) { Versions.Add(Entry); }
	// Removes every entry and gives the storage back.
	void Empty() { Versions.Clear(); }

	const TArray<FCustomVersion>& GetAll() const { return Versions; }

private:
	TArray<FCustomVersion> Versions;
};

class FCustomVersionRegistry
{
public:
	// The key of the "Unused custom version" entry: no registration takes it and archives ignore it.
	static constexpr FGlobalId UnusedKey{0, 0, 0, 0xF99D40C1u};

	// Queues a registration; queuing a key that is already queued replaces that registration. The
	// friendly name is interned when the queue is folded.
	static void Register(const FGlobalId& Key, int32 Version, const TCHAR* FriendlyName, FCustomVersionValidator Validator);
	// Removes the key's queued registration, or else drops one reference to its registered entry
	// (the entry goes with the last one).
	static void Unregister(const FGlobalId& Key);

	// A copy of Key's registered entry in OutVersion; false when the key is not registered. The
	// unused key gives version 0, reference count 1 and the name "Unused custom version".
	static bool Find(const FGlobalId& Key, FCustomVersion& OutVersion);
	// A copy of every registered entry, in registration order.
	static FCustomVersionContainer GetRegistered();
};

// Registers a custom version for the life of the object.
class FCustomVersionRegistration
{
public:
	FCustomVersionRegistration(const FGlobalId& InKey, int32 Version, const TCHAR* FriendlyName,
		FCustomVersionValidator Validator = nullptr)
		: Key(InKey)
	{
		FCustomVersionRegistry::Register(Key, Version, FriendlyName, Validator);
	}
	~FCustomVersionRegistration() { FCustomVersionRegistry::Unregister(Key); }

	FCustomVersionRegistration(const FCustomVersionRegistration&) = delete;
	FCustomVersionRegistration& operator=(const FCustomVersionRegistration&) = delete;

private:
	FGlobalId Key;
};
