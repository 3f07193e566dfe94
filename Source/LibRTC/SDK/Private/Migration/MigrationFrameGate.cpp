/*
 * Keeps one flag per participant that tells whether the new conference has taken over its frames:
 * Add creates it at 0, MarkDelivered sets it, and IsDelivered reads it for each frame.
 */
#include "Migration/MigrationFrameGate.h"

namespace LibRtc
{
void FMigrationFrameGate::Add(uint64 SessionId, uint64 ConferenceId, const FString& ParticipantId)
{
	FMigrationFrameGateKey Key{SessionId, ConferenceId, ParticipantId};
	Lock.WriteLock();
	if (!Entries.Contains(Key))
	{
		Entries.Put(std::move(Key), FFlag());
	}
	Lock.Unlock();
}

bool FMigrationFrameGate::MarkDelivered(uint64 SessionId, uint64 ConferenceId, const FString& ParticipantId)
{
	const FMigrationFrameGateKey Key{SessionId, ConferenceId, ParticipantId};
	Lock.WriteLock();
	FFlag* Flag = Entries.Find(Key);
	if (Flag)
	{
		Flag->Value.store(1);
	}
	Lock.Unlock();
	// Only compared with null, since the entry may move once the lock is released.
	return Flag != nullptr;
}

bool FMigrationFrameGate::IsDelivered(uint64 SessionId, uint64 ConferenceId, FStringView ParticipantId) const
{
	using FTraits = TKeyTraits<FMigrationFrameGateKey>;
	const FMigrationFrameGateLookup Lookup{SessionId, ConferenceId, ParticipantId};
	// Must match the hash of a stored key; the session id is left to the comparison.
	const uint32 Hash = FTraits::Hash(ConferenceId, ParticipantId.GetData(), ParticipantId.Len());
	Lock.ReadLock();
	const int32 Slot = Entries.FindSlotByHashAs(Hash, Lookup);
	const bool bDelivered = Slot != -1 && Entries[Slot].Value.Value.load() == 1;
	Lock.Unlock();
	return bDelivered;
}

int32 FMigrationFrameGate::Num() const
{
	Lock.ReadLock();
	const int32 Count = Entries.Num();
	Lock.Unlock();
	return Count;
}
} // namespace LibRtc
