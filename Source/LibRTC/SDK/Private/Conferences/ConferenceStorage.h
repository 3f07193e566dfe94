// Every conference of the library, by session. Until the conference layer brings the full record
// and its storage, this holds the least the platform needs: which session a conference belongs to
// and how long the application spent in the background before it last came back.
// Game thread only.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
struct FConference
{
	uint64 SessionId = 0;
	FString ConferenceId;
	// Seconds the application spent in the background before it came back to the foreground.
	double BackgroundTime = 0.0;
};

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
