// Registering and unregistering players of a named session: the local set changes at once and
// stays changed whatever the backend answers (a later full update sends the whole set); the
// backend hears of it through one players request, or through a full update when the session is
// out of sync. The pending counts cover the players whose answer is outstanding.
#include "Misc/AccountIdRegistry.h"
#include "Sessions/SessionsClient.h"
#include "Sessions/SessionsTasks.h"

#include <utility>

namespace Zelk::Farlink
{
void FSessionsClient::RunModifyPlayers(
	bool bAdd, const FString& SessionName, const QNV_ProductUserId* Players, uint32 Count, FPlayersReport&& Report)
{
	const TCHAR* const Api = bAdd ? u"QNV_Sessions_RegisterPlayers" : u"QNV_Sessions_UnregisterPlayers";
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(SessionName);
	if (!Record)
	{
		RecordInvalidUsage(Api);
		return Report.Invoke(QNV_NotFound, nullptr);
	}
	// The given players once each, in the order given.
	THashSet<FString> Given;
	TArray<FString> Changed;
	for (uint32 Index = 0; Index < Count; ++Index)
	{
		if (!IsValidProductUserId(Players[Index]))
		{
			RecordInvalidUsage(Api);
			return Report.Invoke(QNV_InvalidParameters, nullptr);
		}
		bool bSeen = false;
		const FString Text = ProductUserIdToString(Players[Index]);
		Given.Add(Text, &bSeen);
		if (!bSeen && Record->RegisteredPlayers.Contains(Text) != bAdd)
		{
			Changed.Add(Text);
		}
	}
	if (Changed.Num() == 0)
	{
		return Report.Invoke(QNV_NoChange, nullptr);
	}
	FSessionSettings& Settings = Record->Details.Settings;
	if (bAdd && static_cast<int64>(Settings.NumPublicConnections) < static_cast<int64>(Record->RegisteredPlayers.Num()) + Changed.Num())
	{
		RecordInvalidUsage(Api);
		return Report.Invoke(QNV_LimitExceeded, nullptr);
	}

	++Record->Sync.bUpdateInProgress;
	const QNV_ProductUserId Owner = Record->GetLocalUserId();
	for (const FString& Player : Changed)
	{
		if (bAdd)
		{
			Record->RegisteredPlayers.Add(Player);
			// Registered players advertise the session too, once it is advertised at all.
			if (Record->PresenceUsers.Num() > 0)
			{
				Record->PresenceUsers.Add(ProductUserIdFromString(Player));
			}
		}
		else
		{
			Record->RegisteredPlayers.Remove(Player);
			// Players who left no longer advertise the session; the record's own user keeps it.
			const QNV_ProductUserId Left = ProductUserIdFromString(Player);
			if (Left != Owner)
			{
				Record->PresenceUsers.Remove(Left);
			}
		}
	}
	const int32 Registered = Record->RegisteredPlayers.Num();
	Record->Details.NumOpenPublicConnections =
		Settings.NumPublicConnections > static_cast<uint32>(Registered) ? Settings.NumPublicConnections - static_cast<uint32>(Registered) : 0;
	(bAdd ? Record->Sync.NumPendingAddRegistrants : Record->Sync.NumPendingRemoveRegistrants) += Changed.Num();

	const int32 Number = Changed.Num();
	if (IsOutOfSync(*Record))
	{
		SendFullUpdate(Record, [Weak = SelfWeak, bAdd, Number, Report](const FString& Name, const FString&, QNV_EResult Result) {
			if (const TStrongPtr<FSessionsClient> Self = Weak.Acquire())
			{
				Self->FinishModifyPlayers(bAdd, Name, Number, Result, nullptr, Report);
			}
		});
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Record->HasBackendLock() || !Pinned)
	{
		return FinishModifyPlayers(bAdd, SessionName, Number, QNV_Success, nullptr, Report);
	}
	// Registering and unregistering share one rate-limit name.
	if (!CheckThrottle(FString(u"RegisterPlayers"), true))
	{
		return FinishModifyPlayers(bAdd, SessionName, Number, QNV_TooManyRequests, nullptr, Report);
	}
	FSessionsModifyPlayersRequest Request;
	Request.SessionId = Record->Details.SessionId;
	Request.Lock = Record->SessionLock;
	Request.bAddPlayers = bAdd;
	Request.Players = std::move(Changed);
	const auto Task = MakeSessionsTask(Pinned, std::move(Request),
		FRegisterPlayersTask::FCompletion([Weak = SelfWeak, bAdd, Number, Name = SessionName, Report](const FRegisterPlayersTask::FHolder& Holder) {
			if (const TStrongPtr<FSessionsClient> Self = Weak.Acquire())
			{
				const QNV_EResult Result = Holder.GetResultCode();
				Self->FinishModifyPlayers(bAdd, Name, Number, Result, Result == QNV_Success ? Holder.GetModel() : nullptr, Report);
			}
		}));
	QueueBackendTask(Owner, Task);
}

void FSessionsClient::FinishModifyPlayers(
	bool bAdd, const FString& SessionName, int32 Changed, QNV_EResult Result, const FModifyPlayersResponse* Lists, const FPlayersReport& Report)
{
	const TCHAR* const Api = bAdd ? u"QNV_Sessions_RegisterPlayers" : u"QNV_Sessions_UnregisterPlayer";
	// Only the caller hears of a retry: the counts and the record's accounting wait for the final
	// result.
	if (Result == QNV_OperationWillRetry)
	{
		RecordUsage(Api, Result);
		return Report.Invoke(Result, nullptr);
	}
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(SessionName);
	if (!Record)
	{
		RecordInvalidUsage(Api);
		return Report.Invoke(QNV_NotFound, nullptr);
	}
	RecordUsage(Api, Result);
	RecordBackendResult(*Record, Result);
	(bAdd ? Record->Sync.NumPendingAddRegistrants : Record->Sync.NumPendingRemoveRegistrants) -= Changed;
	PublishSessionPresence(*Record, false);
	Report.Invoke(Result, Lists);
}
} // namespace Zelk::Farlink
