// Moves a conference to another media server. Until migration comes, a stand-in that takes the
// request and does nothing with it.
//
// Game thread only.
#pragma once

#include "Conferences/Conference.h"
#include "Registry/ServiceRegistry.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FMigrationManager
{
public:
	virtual ~FMigrationManager() = default;

	virtual void MigrateConference(const TStrongPtr<FConference>& Conference, const FString& MediaServerUrl, const FString& Ticket);
};

template <>
void BuildService<FMigrationManager>(TStrongPtr<FMigrationManager>& Slot);
} // namespace LibRtc
