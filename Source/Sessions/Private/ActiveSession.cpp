// What an active session handle reads of its record, and the application's copy of a session's
// details, which the active session's info embeds.
#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "Sessions/SessionDetails.h"
#include "Sessions/SessionModel.h"
#include "SessionsCopiedRecords.h"

namespace Zelk::Farlink
{
namespace
{
// Answers the C interface's questions about an active session record: a copy of its info, the
// number of registered players, and one player by position. Each method checks the options' API
// version first; a mismatch is logged, recorded here as misuse, and answered with an error code, 0
// or null. The methods leave the record itself unchanged.
void RecordHandleMisuse(const TWeakRef<IPlatformInterface>& Platform, const TCHAR* ApiName)
{
	RecordApiUsageWithPlatform(Platform.Acquire(), EApiUsageOwner::Sessions, FString(u"SessionsClient"), FString(ApiName), EApiUsageKind::InvalidUsage);
}
} // namespace

// On success the caller receives a newly allocated info with its own copies of the name and
// details. On a wrong version or a null Out nothing is written through Out; if the copy fails, it
// is set to null.
QNV_EResult FActiveSessionDetails::CopyInfo(const QNV_ActiveSession_CopyInfoOptions& Options, QNV_ActiveSession_Info** Out) const
{
	static constexpr const TCHAR* Api = u"QNV_ActiveSession_CopyInfo";
	if (Options.ApiVersion != QNV_ACTIVESESSION_COPYINFO_API_LATEST)
	{
		QNV_LOG(LogQNVSessions, Warning, u"Invalid API version [%d] passed to QNV_ActiveSession_CopyInfo. Ignoring call.", Options.ApiVersion);
		RecordHandleMisuse(PlatformWeak, Api);
		return QNV_IncompatibleVersion;
	}
	if (Out == nullptr)
	{
		QNV_LOG(LogQNVSessions, Error, u"NULL OutActiveSessionInfo passed to QNV_ActiveSession_CopyInfo. Ignoring call.");
		RecordHandleMisuse(PlatformWeak, Api);
		return QNV_InvalidParameters;
	}
	QNV_ActiveSession_Info* Info = AllocateZeroed<QNV_ActiveSession_Info>();
	// The local Details hides the member, hence this->Details. It stays null when the first
	// allocation failed, so the one check below covers both failures.
	QNV_SessionDetails_Info* Details = Info ? CopySessionDetailsInfo(this->Details) : nullptr;
	if (!Details)
	{
		RecordHandleMisuse(PlatformWeak, Api);
		// Info's fields are filled only after both allocations succeed, so no nested copy can be
		// lost here.
		FHeap::Free(Info);
		*Out = nullptr;
		return QNV_UnexpectedError;
	}
	Info->ApiVersion = QNV_ACTIVESESSION_INFO_API_LATEST;
	Info->SessionName = CopyText(SessionName);
	Info->LocalUserId = GetLocalUserId();
	Info->State = static_cast<QNV_EOnlineSessionState>(SessionState);
	Info->SessionDetails = Details;
	*Out = Info;
	return QNV_Success;
}

uint32 FActiveSessionDetails::GetRegisteredPlayerCount(const QNV_ActiveSession_GetRegisteredPlayerCountOptions& Options) const
{
	static constexpr const TCHAR* Api = u"QNV_ActiveSession_GetRegisteredPlayerCount";
	if (Options.ApiVersion != QNV_ACTIVESESSION_GETREGISTEREDPLAYERCOUNT_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVSessions, Api, Options.ApiVersion);
		RecordHandleMisuse(PlatformWeak, Api);
		return 0;
	}
	return static_cast<uint32>(RegisteredPlayers.Num());
}

QNV_ProductUserId FActiveSessionDetails::GetRegisteredPlayerByIndex(const QNV_ActiveSession_GetRegisteredPlayerByIndexOptions& Options) const
{
	static constexpr const TCHAR* Api = u"QNV_ActiveSession_GetRegisteredPlayerByIndex";
	if (Options.ApiVersion != QNV_ACTIVESESSION_GETREGISTEREDPLAYERBYINDEX_API_LATEST)
	{
		LogIncompatibleApiVersion(LogQNVSessions, Api, Options.ApiVersion);
		RecordHandleMisuse(PlatformWeak, Api);
		return nullptr;
	}
	// With two players, indexes 0 and 1 pass and 2 is refused. The refusal is recorded but not
	// logged.
	if (Options.PlayerIndex >= static_cast<uint32>(RegisteredPlayers.Num()))
	{
		RecordHandleMisuse(PlatformWeak, Api);
		return nullptr;
	}
	// The index is a place in the container's iteration order, found by counting. For PlayerIndex
	// 1 the first pass compares 0 and the second compares 1 and returns.
	uint32 Index = 0;
	for (const FString& Player : RegisteredPlayers)
	{
		if (Index++ == Options.PlayerIndex)
		{
			// Players are stored as text, so the id is turned back into a handle on each call.
			return ProductUserIdFromString(Player);
		}
	}
	return nullptr;
}
} // namespace Zelk::Farlink
