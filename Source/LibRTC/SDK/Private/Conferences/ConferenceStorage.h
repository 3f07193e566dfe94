// Every conference of the library, by (session, conference) key. The storage holds one strong
// reference per registered record; queued tasks and callbacks may hold others, so a record can
// outlive its registration.
//
// Threads: any; the map is guarded by a read-write lock that is never held while a record is built
// or destroyed.
#pragma once

#include "Conferences/Conference.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Containers/KeyTraits.h"
#include "CoreTypes.h"
#include "HAL/ReadWriteLock.h"
#include "Registry/ServiceRegistry.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
struct FConferenceKey
{
	uint64 SessionId = 0;
	uint64 ConferenceId = 0;

	bool operator==(const FConferenceKey& Other) const = default;
};
} // namespace LibRtc

template <>
struct TKeyTraits<LibRtc::FConferenceKey>
{
	// Conference ids are the caller's own and spread well; the session rarely tells keys apart.
	static uint32 Hash(const LibRtc::FConferenceKey& Key) { return static_cast<uint32>(Key.ConferenceId); }
	static bool Equals(const LibRtc::FConferenceKey& A, const LibRtc::FConferenceKey& B) { return A == B; }
};

namespace LibRtc
{
class FConferenceStorage
{
public:
	FConferenceStorage() = default;
	virtual ~FConferenceStorage() = default;

	virtual bool Contains(uint64 SessionId, uint64 ConferenceId) const;
	// The registered record, or empty after an Error line.
	virtual TStrongPtr<FConference> GetConference(uint64 SessionId, uint64 ConferenceId) const;
	// A new registered record, or empty when the key is (or meanwhile became) registered.
	virtual TStrongPtr<FConference> CreateConference(uint64 SessionId, uint64 ConferenceId, const FString& OwnParticipantId,
		const FConferenceSettings& Settings, int32 AecMode, int32 AgcMode, int32 NsMode, const FConferenceCallbacks& Callbacks,
		const TStrongPtr<FMessageIdGenerator>& MessageIdGenerator);
	// A new record registered under its key in place of whatever was there.
	virtual TStrongPtr<FConference> CreateOrReplaceConference(uint64 SessionId, uint64 ConferenceId, const FString& OwnParticipantId,
		const FConferenceSettings& Settings, int32 AecMode, int32 AgcMode, int32 NsMode, const FConferenceCallbacks& Callbacks,
		const TStrongPtr<FMessageIdGenerator>& MessageIdGenerator);
	// Unregisters the record when its key still names this very record.
	virtual bool DeleteConference(const TStrongPtr<FConference>& Conference);
	// A snapshot: the caller may walk it while conferences come and go.
	virtual TArray<TStrongPtr<FConference>> GetConferences() const;

private:
	THashMap<FConferenceKey, TStrongPtr<FConference>> Conferences;
	mutable FReadWriteLock Lock;
};

// "(<session> <conference>)" as log lines print a key.
FString ConferenceKeyText(uint64 SessionId, uint64 ConferenceId);

template <>
void BuildService<FConferenceStorage>(TStrongPtr<FConferenceStorage>& Slot);
} // namespace LibRtc
