#include "Registry/LibRtcTeardown.h"

#include "Channels/ChannelServices.h"
#include "Logging/LibRtcLog.h"
#include "Logging/Logger.h"
#include "Platform/LibrarySettings.h"
#include "Platform/Platform.h"
#include "Registry/ClientSetupHelper.h"
#include "Registry/VideoFrameService.h"

namespace LibRtc
{
// Released by its slot alone: the teardown needs no more of it than its name.
class FMediaServiceClient;

void TearDownLibrary()
{
	// The release order of the whole library; the services that do not exist yet take their
	// places in it as they come.
	ReleaseService<FPlatform>();
	ReleaseService<FNotificationBridge>();
	ReleaseService<FSessionRegistry>();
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
	ReleaseService<FConferenceTaskService>();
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
