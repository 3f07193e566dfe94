#include "Conferences/ConferenceStorage.h"

namespace LibRtc
{
template <>
void BuildService<FConferenceStorage>(TStrongPtr<FConferenceStorage>& Slot)
{
	Slot = MakeStrong<FConferenceStorage>();
}

TArray<TStrongPtr<FConference>> FConferenceStorage::GetConferences() const
{
	return Conferences;
}

void FConferenceStorage::AddConference(TStrongPtr<FConference> Conference)
{
	Conferences.Add(std::move(Conference));
}

void FConferenceStorage::RemoveConference(const FConference* Conference)
{
	for (int32 Index = 0; Index < Conferences.Num(); ++Index)
	{
		if (Conferences[Index].Get() == Conference)
		{
			Conferences.RemoveAt(Index);
			return;
		}
	}
}
} // namespace LibRtc
