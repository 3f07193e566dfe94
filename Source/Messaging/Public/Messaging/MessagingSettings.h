// The configuration of the two messaging components, read from the SDK ini (the backend's SDK
// configuration delivers the sections "Messaging.Stomp" and "Messaging.ZelkConnect"; neither has
// built-in values). Ticking thread (the config cache's).
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
// Section "Messaging.Stomp". A missing key leaves the value it had, except "Url", which is emptied
// before each read; a heart-beat other than 0 outside 500 to 300000 ms becomes 30000; a retry
// setting outside 1 to 3600 s becomes its default.
struct FStompMessagingSettings
{
	// The address template, placeholders not yet replaced.
	FString Url;
	// Whether the section holds "Url" at all (an empty one is logged).
	bool bHasUrlKey = false;
	int32 ClientHeartbeatIntervalMs = 30000;
	int32 RequestedServerHeartbeatIntervalMs = 30000;
	int32 InitialRetryDelaySeconds = 5;
	int32 MaxRetryIntervalSeconds = 60;
	// Empty entries removed.
	TArray<FString> BlocklistMessageTypeFilters;
	bool bDropMessagesIfUnknownBlocklistStatus = false;
};

FStompMessagingSettings ReadStompMessagingSettings(const FStompMessagingSettings& Current);
// "[Stomp] bEnabled", true when missing.
bool IsStompModuleEnabled();

// Section "Messaging.ZelkConnect". Every read starts from the defaults; nothing is clamped (the
// connect task refuses heart-beats it cannot send).
struct FZelkConnectSettings
{
	static constexpr int64 TicksPerMillisecond = 10000;
	static constexpr int64 TicksPerSecond = 10000000;

	FString Url;
	// Time spans in ticks of 100 ns.
	int64 ClientHeartbeatInterval = 30000 * TicksPerMillisecond;
	int64 ServerHeartbeatInterval = 0;
	int64 FailedConnectionDelayInterval = 5 * TicksPerSecond;
	float FailedConnectionDelayMultiplier = 2.5f;
	int64 FailedConnectionDelayMax = 180 * TicksPerSecond;
	TArray<FString> BlocklistMessageTypeFilters;
	bool bDropMessagesIfUnknownBlocklistStatus = false;
};

FZelkConnectSettings ReadZelkConnectSettings();
} // namespace Zelk::Farlink
