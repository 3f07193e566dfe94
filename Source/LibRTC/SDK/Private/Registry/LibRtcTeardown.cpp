#include "Registry/LibRtcTeardown.h"

#include "ChannelManagers/AudioChannelManager.h"
#include "Channels/ChannelServices.h"
#include "Conferences/ConferenceManager.h"
#include "Conferences/ConnectionManager.h"
#include "Migration/MigrationManager.h"
#include "Services/ChannelService.h"
#include "Services/ConferenceService.h"
#include "Services/ConnectionService.h"
#include "Logging/LibRtcLog.h"
#include "Logging/Logger.h"
#include "Platform/LibrarySettings.h"
#include "Platform/Platform.h"
#include "Registry/ClientSetupHelper.h"
#include "Registry/VideoFrameService.h"

namespace LibRtc
{
void TearDownLibrary()
{
	// The release order of the whole library; the services that do not exist yet take their
	// places in it as they come.
	ReleaseService<FPlatform>();
	ReleaseService<FConnectionManager>();
	ReleaseService<FConferenceManager>();
	ReleaseService<FConferenceEventNotifier>();
	ReleaseService<FNotificationBridge>();
	ReleaseService<FMigrationManager>();
	ReleaseService<FSessionRegistry>();
	ReleaseService<FAudioChannelManager>();
	ReleaseService<FAudioChannelLinks>();
	ReleaseService<FAudioChannel>();
	ReleaseService<FDataChannelLinks>();
	ReleaseService<FDataChannel>();
	ReleaseService<FSttChannelLinks>();
	ReleaseService<FSttChannel>();
	ReleaseService<FVideoChannelLinks>();
	ReleaseService<FVideoChannel>();
	ReleaseService<FConferenceStorage>();
	ReleaseService<FClientSetupHelper>();
	ReleaseService<FConnectionService>();
	ReleaseService<FConferenceService>();
	ReleaseService<FConferenceTaskService>();
	ReleaseService<FChannelService>();
	ReleaseService<FRtcpClient>();
	ReleaseService<FConferenceEventsHandler>();
	ReleaseService<FLogger>();
	ReleaseService<FMediaServiceClient>();
	ReleaseService<FVideoFrameService>();
	ReleaseLog();
	ReleaseWebRtcLogSink();
	ReleaseService<FLibrarySettings>();
}
} // namespace LibRtc
