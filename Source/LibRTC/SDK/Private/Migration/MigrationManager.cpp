#include "Migration/MigrationManager.h"

#include "Channels/ChannelLinks.h"
#include "Conferences/ConferenceStorage.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Services/ChannelService.h"
#include "Services/ConferenceService.h"
#include "Services/ConnectionService.h"
#include "Sessions/SessionRegistry.h"

namespace LibRtc
{
template <>
void BuildService<FMigrationManager>(TStrongPtr<FMigrationManager>& Slot)
{
	// Its dependencies exist before it, as they will once it uses them.
	(void)GetService<FConnectionService>();
	(void)GetService<FConferenceStorage>();
	(void)GetService<FAudioChannelLinks>();
	(void)GetService<FDataChannelLinks>();
	(void)GetService<FVideoChannelLinks>();
	(void)GetService<FConferenceEventsHandler>();
	(void)GetService<FConferenceEventNotifier>();
	(void)GetService<FSessionRegistry>();
	(void)GetService<FChannelService>();
	(void)GetService<FConferenceService>();
	Slot = MakeStrong<FMigrationManager>();
}

void FMigrationManager::MigrateConference(const TStrongPtr<FConference>&, const FString&, const FString&)
{
}
} // namespace LibRtc
