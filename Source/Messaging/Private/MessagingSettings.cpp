/*
 * Reads the settings of the two messaging clients from the configuration into plain structs. The
 * Stomp reader starts from the caller's current values and forces its numbers into range, while
 * the ZelkConnect reader starts from fixed defaults and converts its times to ticks. Both share
 * one reader for the blocklist filters, and both return early when GConfig is null.
 */
#include "Messaging/MessagingSettings.h"

#include "Misc/ConfigCache.h"

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* StompSection = u"Messaging.Stomp";
constexpr const TCHAR* ZelkConnectSection = u"Messaging.ZelkConnect";

// The list is rebuilt from the configuration on each call, without empty entries, while bOutDrop
// comes in holding the caller's value as the default.
void ReadFilters(const TCHAR* Section, TArray<FString>& OutFilters, bool& bOutDrop)
{
	TArray<FString> Read;
	GConfig->GetArray(Section, u"BlocklistMessageTypeFilters", Read, GSdkIniName);
	OutFilters.Reset();
	for (const FString& Filter : Read)
	{
		if (!Filter.IsEmpty())
		{
			OutFilters.Add(Filter);
		}
	}
	GConfig->GetBool(Section, u"bDropMessagesIfUnknownBlocklistStatus", bOutDrop, GSdkIniName);
}

// Zero passes through unchanged; other values must lie in 500 to 300000. So 499, -1 and 300001 all
// become 30000, while 500 is kept.
int32 HeartbeatRule(int32 Value)
{
	return Value != 0 && (Value < 500 || Value > 300000) ? 30000 : Value;
}

// Both ends are inclusive: 1 and 3600 are kept, while 0 and 3601 give Default.
int32 RetryRule(int32 Value, int32 Default)
{
	return Value < 1 || Value > 3600 ? Default : Value;
}
} // namespace

FStompMessagingSettings ReadStompMessagingSettings(const FStompMessagingSettings& Current)
{
	FStompMessagingSettings Read = Current;
	// The address is cleared first, so one read earlier does not outlive its key. The other fields
	// keep Current's values as their defaults.
	Read.Url = FString();
	Read.bHasUrlKey = false;
	if (!GConfig)
	{
		return Read;
	}
	GConfig->GetInt(StompSection, u"ClientHeartbeatIntervalMs", Read.ClientHeartbeatIntervalMs);
	GConfig->GetInt(StompSection, u"RequestedServerHeartbeatIntervalMs", Read.RequestedServerHeartbeatIntervalMs);
	GConfig->GetInt(StompSection, u"InitialRetryDelaySeconds", Read.InitialRetryDelaySeconds);
	GConfig->GetInt(StompSection, u"MaxRetryIntervalSeconds", Read.MaxRetryIntervalSeconds);
	Read.ClientHeartbeatIntervalMs = HeartbeatRule(Read.ClientHeartbeatIntervalMs);
	Read.RequestedServerHeartbeatIntervalMs = HeartbeatRule(Read.RequestedServerHeartbeatIntervalMs);
	Read.InitialRetryDelaySeconds = RetryRule(Read.InitialRetryDelaySeconds, 5);
	Read.MaxRetryIntervalSeconds = RetryRule(Read.MaxRetryIntervalSeconds, 60);
	Read.bHasUrlKey = GConfig->GetString(StompSection, u"Url", Read.Url, GSdkIniName);
	ReadFilters(StompSection, Read.BlocklistMessageTypeFilters, Read.bDropMessagesIfUnknownBlocklistStatus);
	return Read;
}

bool IsStompModuleEnabled()
{
	bool bEnabled = true;
	if (GConfig)
	{
		GConfig->GetBool(u"Stomp", u"bEnabled", bEnabled, GSdkIniName);
	}
	return bEnabled;
}

FZelkConnectSettings ReadZelkConnectSettings()
{
	FZelkConnectSettings Read;
	if (!GConfig)
	{
		return Read;
	}
	GConfig->GetString(ZelkConnectSection, u"Url", Read.Url, GSdkIniName);
	int32 ClientMs = 30000;
	int32 ServerMs = 0;
	int32 DelaySeconds = 5;
	int32 DelayMaxSeconds = 180;
	GConfig->GetInt(ZelkConnectSection, u"ClientHeartbeatIntervalMilliseconds", ClientMs);
	GConfig->GetInt(ZelkConnectSection, u"ServerHeartbeatIntervalMilliseconds", ServerMs);
	GConfig->GetInt(ZelkConnectSection, u"FailedConnectionDelayIntervalSeconds", DelaySeconds);
	GConfig->GetFloat(ZelkConnectSection, u"FailedConnectionDelayMultiplier", Read.FailedConnectionDelayMultiplier);
	GConfig->GetInt(ZelkConnectSection, u"FailedConnectionDelayMaxSeconds", DelayMaxSeconds);
	// The cast comes before the multiplication, so the tick count is formed in 64 bits and a large
	// configured value does not overflow 32.
	Read.ClientHeartbeatInterval = static_cast<int64>(ClientMs) * FZelkConnectSettings::TicksPerMillisecond;
	Read.ServerHeartbeatInterval = static_cast<int64>(ServerMs) * FZelkConnectSettings::TicksPerMillisecond;
	Read.FailedConnectionDelayInterval = static_cast<int64>(DelaySeconds) * FZelkConnectSettings::TicksPerSecond;
	Read.FailedConnectionDelayMax = static_cast<int64>(DelayMaxSeconds) * FZelkConnectSettings::TicksPerSecond;
	ReadFilters(ZelkConnectSection, Read.BlocklistMessageTypeFilters, Read.bDropMessagesIfUnknownBlocklistStatus);
	return Read;
}
} // namespace Zelk::Farlink
