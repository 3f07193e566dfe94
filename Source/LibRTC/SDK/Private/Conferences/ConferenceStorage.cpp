/*
 * Keeps the registered conferences in one map and hands out strong references to them. Lookups and
 * the snapshot share the lock; registering, replacing and removing take it exclusively. Local
 * strong pointers carry records across the locked blocks, because a record's destructor logs and
 * may close a socket, which should not happen while other threads wait for the map. A reference
 * once handed out stays usable after its key is removed or given to another record.
 */
#include "Conferences/ConferenceStorage.h"

#include "Logging/LibRtcLog.h"

#include <utility>

namespace LibRtc
{
namespace
{
	// Shared for the span of a scope, released on every path out of it.
	struct FReadScope
	{
		explicit FReadScope(FReadWriteLock& InLock)
			: Lock(InLock)
		{
			Lock.ReadLock();
		}
		~FReadScope() { Lock.Unlock(); }
		FReadWriteLock& Lock;
	};
	struct FWriteScope
	{
		explicit FWriteScope(FReadWriteLock& InLock)
			: Lock(InLock)
		{
			Lock.WriteLock();
		}
		~FWriteScope() { Lock.Unlock(); }
		FReadWriteLock& Lock;
	};

	TStrongPtr<FConference> BuildConference(uint64 SessionId, uint64 ConferenceId, const FString& OwnParticipantId,
		const FConferenceSettings& Settings, int32 AecMode, int32 AgcMode, int32 NsMode, const FConferenceCallbacks& Callbacks,
		const TStrongPtr<FMessageIdGenerator>& MessageIdGenerator)
	{
		TStrongPtr<FConference> Conference =
			MakeStrong<FConference>(SessionId, ConferenceId, OwnParticipantId, Settings, AecMode, AgcMode, NsMode, MessageIdGenerator, Callbacks);
		// Set before the record reaches the map, so no other thread can find one whose WeakSelf is
		// empty.
		Conference->WeakSelf = Conference;
		return Conference;
	}
} // namespace

template <>
void BuildService<FConferenceStorage>(TStrongPtr<FConferenceStorage>& Slot)
{
	Slot = MakeStrong<FConferenceStorage>();
}

// Session 7 and conference 42 give "(7 42)".
FString ConferenceKeyText(uint64 SessionId, uint64 ConferenceId)
{
	const FOrderedFormatArg Arguments[] = {FOrderedFormatArg(SessionId), FOrderedFormatArg(ConferenceId)};
	return FStringFormatter::Format(u"({0} {1})", TArrayView<const FOrderedFormatArg>(Arguments, 2));
}

// The answer can be out of date as soon as the lock is released, so code that acts on it must test
// again under the write lock, as CreateConference does.
bool FConferenceStorage::Contains(uint64 SessionId, uint64 ConferenceId) const
{
	FReadScope Scope(Lock);
	return Conferences.Find(FConferenceKey{SessionId, ConferenceId}) != nullptr;
}

TStrongPtr<FConference> FConferenceStorage::GetConference(uint64 SessionId, uint64 ConferenceId) const
{
	{
		FReadScope Scope(Lock);
		if (const TStrongPtr<FConference>* Found = Conferences.Find(FConferenceKey{SessionId, ConferenceId}))
		{
			// The returned reference is copied before Scope unlocks, so a writer that removes the
			// key right afterwards cannot destroy the record under the caller.
			return *Found;
		}
	}
	LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"{0}. The conference with ID: {1} does not exist", u"GetConference",
		ConferenceKeyText(SessionId, ConferenceId));
	return TStrongPtr<FConference>();
}

TStrongPtr<FConference> FConferenceStorage::CreateConference(uint64 SessionId, uint64 ConferenceId, const FString& OwnParticipantId,
	const FConferenceSettings& Settings, int32 AecMode, int32 AgcMode, int32 NsMode, const FConferenceCallbacks& Callbacks,
	const TStrongPtr<FMessageIdGenerator>& MessageIdGenerator)
{
	// Spares building a record, with its log lines, when the key is already taken.
	if (Contains(SessionId, ConferenceId))
	{
		return TStrongPtr<FConference>();
	}
	// Built outside the lock; another thread may register the key meanwhile, so it is tested again.
	TStrongPtr<FConference> Conference =
		BuildConference(SessionId, ConferenceId, OwnParticipantId, Settings, AecMode, AgcMode, NsMode, Callbacks, MessageIdGenerator);
	bool bAlreadyExisted = false;
	{
		FWriteScope Scope(Lock);
		const FConferenceKey Key{SessionId, ConferenceId};
		// If two threads both pass the first test for (1, 7), both build a record. The first one
		// here registers its own; the second finds the key and returns empty, leaving the first
		// record in place.
		if (Conferences.Find(Key) != nullptr)
		{
			bAlreadyExisted = true;
		}
		else
		{
			Conferences.Put(Key, Conference);
		}
	}
	// The unregistered record is released here, outside the lock.
	return bAlreadyExisted ? TStrongPtr<FConference>() : Conference;
}

TStrongPtr<FConference> FConferenceStorage::CreateOrReplaceConference(uint64 SessionId, uint64 ConferenceId, const FString& OwnParticipantId,
	const FConferenceSettings& Settings, int32 AecMode, int32 AgcMode, int32 NsMode, const FConferenceCallbacks& Callbacks,
	const TStrongPtr<FMessageIdGenerator>& MessageIdGenerator)
{
	TStrongPtr<FConference> Conference =
		BuildConference(SessionId, ConferenceId, OwnParticipantId, Settings, AecMode, AgcMode, NsMode, Callbacks, MessageIdGenerator);
	TStrongPtr<FConference> Previous;
	{
		FWriteScope Scope(Lock);
		// A new key yields an empty slot, so Previous stays empty and its Reset does nothing. A
		// replaced record is not notified, and other holders may go on using it.
		TStrongPtr<FConference>* Slot = Conferences.GetOrInsert(FConferenceKey{SessionId, ConferenceId});
		Previous = std::move(*Slot);
		*Slot = Conference;
	}
	// The replaced record, if this was its last reference, goes outside the lock.
	Previous.Reset();
	return Conference;
}

bool FConferenceStorage::DeleteConference(const TStrongPtr<FConference>& Conference)
{
	if (!Conference)
	{
		return false;
	}
	const FConferenceKey Key{Conference->SessionId, Conference->ConferenceId};
	TStrongPtr<FConference> Removed;
	// The message is chosen under the lock and logged after it, so that logging does not hold up
	// other threads.
	const TCHAR* Refusal = nullptr;
	{
		FWriteScope Scope(Lock);
		TStrongPtr<FConference>* Found = Conferences.Find(Key);
		if (Found == nullptr)
		{
			Refusal = u"{0}. The conference with ID: {1} already deleted";
		}
		else if (Found->Get() != Conference.Get())
		{
			Refusal = u"{0}. Reject deleting the conference with ID: {1}";
		}
		else
		{
			// Moved out first so that Remove drops an empty pointer and the map's reference ends
			// with the function, after the lock is released.
			Removed = std::move(*Found);
			Conferences.Remove(Key);
		}
	}
	if (Refusal != nullptr)
	{
		LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, Refusal, u"DeleteConference",
			ConferenceKeyText(Key.SessionId, Key.ConferenceId));
		return false;
	}
	return true;
}

TArray<TStrongPtr<FConference>> FConferenceStorage::GetConferences() const
{
	TArray<TStrongPtr<FConference>> Snapshot;
	FReadScope Scope(Lock);
	// Room for at least four: 2 conferences reserve 4, 9 reserve 9. The count is read under the
	// same lock as the copying, so the two agree.
	Snapshot.Reserve(Conferences.Num() > 4 ? Conferences.Num() : 4);
	for (const auto& Pair : Conferences)
	{
		Snapshot.Add(Pair.Value);
	}
	return Snapshot;
}
} // namespace LibRtc
