// Which participants' frames a conference being replaced by a migration still hands to the client:
// one flag per (conference key, participant id), 0 while the old conference delivers that
// participant's frames and 1 once the participant's channel in the new conference has been answered.
//
// Threads: the game thread adds entries (before any frame can look them up) and marks them; media
// threads look them up for every frame. A lookup takes the read lock and loads the flag atomically,
// builds no key and allocates nothing; marking takes the write lock.
#pragma once

#include "Containers/HashMap.h"
#include "Containers/KeyTraits.h"
#include "CoreTypes.h"
#include "HAL/ReadWriteLock.h"
#include "String/FString.h"
#include "String/StringView.h"

#include <atomic>

namespace LibRtc
{
struct FMigrationFrameGateKey
{
	uint64 SessionId = 0;
	uint64 ConferenceId = 0;
	FString ParticipantId;
};

// A lookup's key: the caller's participant id as a view, so that a frame builds no text.
struct FMigrationFrameGateLookup
{
	uint64 SessionId = 0;
	uint64 ConferenceId = 0;
	FStringView ParticipantId;
};
} // namespace LibRtc

// The conference key compares exactly, the participant id ignoring ASCII case (two empty ids are
// equal, buffer or not).
template <>
struct TKeyTraits<LibRtc::FMigrationFrameGateKey>
{
	static uint32 Hash(uint64 ConferenceId, const TCHAR* Id, int32 Len)
	{
		return MixHash32(static_cast<uint32>(ConferenceId), HashStringCaseless(Id, Len));
	}
	static uint32 Hash(const LibRtc::FMigrationFrameGateKey& Key)
	{
		return Hash(Key.ConferenceId, *Key.ParticipantId, Key.ParticipantId.Len());
	}
	static bool Equals(const LibRtc::FMigrationFrameGateKey& A, const LibRtc::FMigrationFrameGateKey& B)
	{
		return A.SessionId == B.SessionId && A.ConferenceId == B.ConferenceId && A.ParticipantId == B.ParticipantId;
	}
	static bool Equals(const LibRtc::FMigrationFrameGateKey& A, const LibRtc::FMigrationFrameGateLookup& B)
	{
		return A.SessionId == B.SessionId && A.ConferenceId == B.ConferenceId && A.ParticipantId == B.ParticipantId;
	}
};

namespace LibRtc
{
class FMigrationFrameGate
{
public:
	FMigrationFrameGate() = default;
	FMigrationFrameGate(const FMigrationFrameGate&) = delete;
	FMigrationFrameGate& operator=(const FMigrationFrameGate&) = delete;

	// A new entry with flag 0; an entry of that key already there keeps its flag.
	void Add(uint64 SessionId, uint64 ConferenceId, const FString& ParticipantId);
	// Sets the entry's flag to 1; false when there is no entry of that key.
	bool MarkDelivered(uint64 SessionId, uint64 ConferenceId, const FString& ParticipantId);
	// True when the entry exists and its flag is 1: the new conference delivers those frames.
	bool IsDelivered(uint64 SessionId, uint64 ConferenceId, FStringView ParticipantId) const;
	int32 Num() const;

private:
	// A flag that can sit in the map: moved only while the map grows, under the write lock, before
	// any reader can see it.
	struct FFlag
	{
		FFlag() = default;
		FFlag(const FFlag& Other)
			: Value(Other.Value.load())
		{
		}
		FFlag& operator=(const FFlag& Other)
		{
			Value.store(Other.Value.load());
			return *this;
		}
		std::atomic<int32> Value{0};
	};

	THashMap<FMigrationFrameGateKey, FFlag> Entries;
	mutable FReadWriteLock Lock;
};
} // namespace LibRtc
