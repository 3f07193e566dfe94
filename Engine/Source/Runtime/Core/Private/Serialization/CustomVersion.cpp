/*
 * Maintains the process-wide registry of custom versions and the containers that hold copies of
 * its entries. Register only queues; Find and GetRegistered first fold the queue into the
 * registered list, then read it under the read lock. An atomic flag spares them the write lock
 * when nothing is queued. Results are handed out as copies, so no caller keeps a pointer into the
 * shared list.
 */
#include "Serialization/CustomVersion.h"

#include "Containers/HashMap.h"
#include "HAL/ReadWriteLock.h"
#include "String/FString.h"

#include <atomic>

namespace
{
struct FGlobalIdKeyTraits
{
	static uint32 Hash(const FGlobalId& Key) { return static_cast<uint32>(HashGuid(Key)); }
	static bool Equals(const FGlobalId& A, const FGlobalId& B) { return A == B; }
};

struct FQueuedVersion
{
	int32 Version = 0;
	FString FriendlyName;
	FCustomVersionValidator Validator = nullptr;
};

class FRegistryState
{
public:
	FReadWriteLock Lock;
	// Registrations not yet folded, by key; slots keep the order in which keys were queued.
	THashMap<FGlobalId, FQueuedVersion, FGlobalIdKeyTraits> Queue;
	// Folded registrations, in the order they were first folded.
	TArray<FCustomVersion> Registered;
	// Set while the queue holds registrations, so that readers fold only when there is work.
	std::atomic<bool> bHasQueued{false};

	// The caller must hold Lock, and the index is good only while it does, since RemoveAt can
	// shift entries. Returns -1 for an unknown key.
	int32 IndexOf(const FGlobalId& Key) const
	{
		for (int32 Index = 0; Index < Registered.Num(); ++Index)
		{
			if (Registered[Index].Key == Key)
			{
				return Index;
			}
		}
		return -1;
	}

	// Moves the queued registrations into the registered list. A key already registered gains a
	// reference and keeps its version.
	void FoldIfQueued()
	{
		// Tested without the lock, so two threads may both get past it; the second then finds an
		// empty queue and folds nothing. Must not be called with Lock held, because the write lock
		// is taken below.
		if (!bHasQueued.load(std::memory_order_acquire))
		{
			return;
		}
		Lock.WriteLock();
		for (const auto& Pair : Queue)
		{
			const int32 Index = IndexOf(Pair.Key);
			if (Index != -1)
			{
				// If a key was folded with version 3 and is queued again with 5, it ends with
				// version 3 and one more reference.
				++Registered[Index].ReferenceCount;
				continue;
			}
			FCustomVersion Entry;
			Entry.Key = Pair.Key;
			Entry.Version = Pair.Value.Version;
			Entry.ReferenceCount = 1;
			Entry.Validator = Pair.Value.Validator;
			Entry.FriendlyName = FInternedName::FromWide(*Pair.Value.FriendlyName);
			Registered.Add(Entry);
		}
		Queue.ClearKeepCapacity();
		// Cleared while the write lock is still held, so it cannot erase the flag of a
		// registration that arrives afterwards.
		bHasQueued.store(false, std::memory_order_release);
		Lock.Unlock();
	}
};

FRegistryState& GetRegistry()
{
	// Built on first use, so registrations made during static initialization find it ready.
	static FRegistryState Registry;
	return Registry;
}

const FCustomVersion& GetUnusedEntry()
{
	static const FCustomVersion Entry = [] {
		FCustomVersion Unused;
		Unused.Key = FCustomVersionRegistry::UnusedKey;
		Unused.Version = 0;
		Unused.ReferenceCount = 1;
		Unused.FriendlyName = FInternedName::FromWide(u"Unused custom version");
		return Unused;
	}();
	return Entry;
}
} // namespace

// The pointer leads into Versions and may dangle once the container changes.
const FCustomVersion* FCustomVersionContainer::Find(const FGlobalId& Key) const
{
	for (const FCustomVersion& Entry : Versions)
	{
		if (Entry.Key == Key)
		{
			return &Entry;
		}
	}
	return nullptr;
}

// An existing entry keeps its reference count and validator; only version and name are replaced.
void FCustomVersionContainer::SetVersion(const FGlobalId& Key, int32 Version, FInternedName FriendlyName)
{
	for (FCustomVersion& Entry : Versions)
	{
		if (Entry.Key == Key)
		{
			Entry.Version = Version;
			Entry.FriendlyName = FriendlyName;
			return;
		}
	}
	FCustomVersion Entry;
	Entry.Key = Key;
	Entry.Version = Version;
	Entry.ReferenceCount = 1;
	Entry.FriendlyName = FriendlyName;
	Versions.Add(Entry);
}

void FCustomVersionRegistry::Register(const FGlobalId& Key, int32 Version, const TCHAR* FriendlyName,
	FCustomVersionValidator Validator)
{
	FRegistryState& Registry = GetRegistry();
	FQueuedVersion Queued;
	Queued.Version = Version;
	Queued.FriendlyName = FString(FriendlyName);
	Queued.Validator = Validator;
	Registry.Lock.WriteLock();
	Registry.Queue.Put(Key, std::move(Queued));
	Registry.bHasQueued.store(true, std::memory_order_release);
	Registry.Lock.Unlock();
}

void FCustomVersionRegistry::Unregister(const FGlobalId& Key)
{
	FRegistryState& Registry = GetRegistry();
	Registry.Lock.WriteLock();
	// A queued registration is withdrawn first, leaving any folded entry for the same key
	// untouched.
	if (Registry.Queue.Remove(Key))
	{
		Registry.bHasQueued.store(!Registry.Queue.IsEmpty(), std::memory_order_release);
	}
	else
	{
		const int32 Index = Registry.IndexOf(Key);
		// The count drops only when the key was found: 2 becomes 1 and the entry stays, 1 becomes
		// 0 and it is removed.
		if (Index != -1 && --Registry.Registered[Index].ReferenceCount <= 0)
		{
			Registry.Registered.RemoveAt(Index);
		}
	}
	Registry.Lock.Unlock();
}

bool FCustomVersionRegistry::Find(const FGlobalId& Key, FCustomVersion& OutVersion)
{
	// The unused key is answered without consulting the registry.
	if (Key == UnusedKey)
	{
		OutVersion = GetUnusedEntry();
		return true;
	}
	FRegistryState& Registry = GetRegistry();
	Registry.FoldIfQueued();
	Registry.Lock.ReadLock();
	const int32 Index = Registry.IndexOf(Key);
	if (Index != -1)
	{
		// Copied under the read lock, since Unregister could remove the entry once it is released.
		// OutVersion stays untouched when the key is unknown.
		OutVersion = Registry.Registered[Index];
	}
	Registry.Lock.Unlock();
	return Index != -1;
}

FCustomVersionContainer FCustomVersionRegistry::GetRegistered()
{
	FRegistryState& Registry = GetRegistry();
	// Has to come before ReadLock, because folding takes the write lock.
	Registry.FoldIfQueued();
	FCustomVersionContainer Copy;
	Registry.Lock.ReadLock();
	for (const FCustomVersion& Entry : Registry.Registered)
	{
		Copy.Add(Entry);
	}
	Registry.Lock.Unlock();
	return Copy;
}
