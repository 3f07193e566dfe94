// Every conference of the library, by session. Until the conference layer brings the full record
// and its storage, this holds the least the platform needs: the records, walked by session.
// Game thread only.
#pragma once

#include "Conferences/Conference.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FConferenceStorage
{
public:
	virtual ~FConferenceStorage() = default;

	// A snapshot: the caller may walk it while conferences come and go.
	virtual TArray<TStrongPtr<FConference>> GetConferences() const;
	virtual void AddConference(TStrongPtr<FConference> Conference);
	virtual void RemoveConference(const FConference* Conference);

private:
	TArray<TStrongPtr<FConference>> Conferences;
};

template <>
void BuildService<FConferenceStorage>(TStrongPtr<FConferenceStorage>& Slot);
} // namespace LibRtc
