// What the achievements component's sources share: the version check that writes the component's
// Error line, the usage-metric kind a completion's result counts as, the warning a deprecated
// function writes once per process, and the usage name of the unlocked-message handling, which
// counts under an owner of its own. Ticking thread; WarnOnce is safe on any.
#pragma once

#include "CoreTypes.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "qnv_result.h"

#include <atomic>

namespace Zelk::Farlink::AchievementsCalls
{
inline constexpr const TCHAR* MessageParsingApi = u"AchievementsUnlockedMsgParsing";

// The Error line of a version outside Minimum to Maximum.
inline bool CheckVersionRange(const TCHAR* Function, int32 Version, int32 Minimum, int32 Maximum)
{
	return AcceptApiVersion(LogQNVAchievements, Function, Version, Minimum, Maximum);
}

// How a completion's result counts in the usage metrics; false for results that are not counted.
inline bool UsageKindOf(QNV_EResult Result, EApiUsageKind& Out)
{
	switch (Result)
	{
	case QNV_Success:
		Out = EApiUsageKind::Success;
		return true;
	case QNV_InvalidParameters:
	case QNV_IncompatibleVersion:
	case QNV_Invalid_ProductUserID:
		Out = EApiUsageKind::InvalidUsage;
		return true;
	case QNV_OperationWillRetry:
		Out = EApiUsageKind::Retry;
		return true;
	case QNV_TooManyRequests:
		Out = EApiUsageKind::Throttled;
		return true;
	case QNV_Auth_PinGrantCode:
	case QNV_Auth_MFARequired:
		return false;
	default:
		Out = EApiUsageKind::Failure;
		return true;
	}
}

inline void WarnOnce(std::atomic<bool>& bWarned, const TCHAR* Line)
{
	if (!bWarned.exchange(true))
	{
		QNV_LOG(LogQNVAchievements, Warning, u"%s", Line);
	}
}
} // namespace Zelk::Farlink::AchievementsCalls
