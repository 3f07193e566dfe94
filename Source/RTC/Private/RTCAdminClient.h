// FRTCAdminClient: the platform component behind the QNV_RTCAdmin_ functions ("RTCAdminClient",
// which names its rate-limiter bucket and usage metrics too). It asks the "RTC" service for the
// tokens users join a voice room with and, on a server, kicks or hard-mutes a participant; each
// operation is one backend task (RTCAdminTasks.h) queued with the task manager: with the client's
// own token on a server, with the local product user's token on a client, which may ask only for
// its own token.
//
// A query's tokens are cached only while the application's callback for it runs, under the query's
// TokenQueryId, so the copies work only inside that callback. Every outcome reaches the application
// through the completion-callback queue, never inside the call.
//
// Ticking thread only; no lock. Completions hold the component and the platform weakly.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/HttpComponent.h"
#include "RTCAdminTasks.h"
#include "RTCOrderedMap.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "qnv_rtc_admin.h"

namespace Zelk::Farlink
{
class FRTCAdminClient final : public THttpComponentCommon<IComponent>
{
public:
	static constexpr const TCHAR* ComponentName = u"RTCAdminClient";

	// What a successful query hands its completion.
	struct FQueriedRoomInfo
	{
		uint32 TokenQueryId = 0;
		FQnvRoomInfo Room;
	};
	using FQueryResult = TOneOf<FQueriedRoomInfo, QNV_EResult>;
	using FQueryCompletion = TCallable<void(const FQueryResult&)>;
	using FRoomTokens = TOrderedMap<QNV_ProductUserId, FUserRoomToken>;

	FRTCAdminClient();
	~FRTCAdminClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void PreShutdown() override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	FString GetName() const override { return FString(ComponentName); }

	// The C interface, after the export layer's null checks.
	void QueryJoinRoomToken(const QNV_RTCAdmin_QueryJoinRoomTokenOptions& Options, void* ClientData,
		QNV_RTCAdmin_OnQueryJoinRoomTokenCompleteCallback Completion);
	QNV_EResult CopyUserTokenByIndex(const QNV_RTCAdmin_CopyUserTokenByIndexOptions& Options, QNV_RTCAdmin_UserToken** OutUserToken) const;
	QNV_EResult CopyUserTokenByUserId(const QNV_RTCAdmin_CopyUserTokenByUserIdOptions& Options, QNV_RTCAdmin_UserToken** OutUserToken) const;
	void Kick(const QNV_RTCAdmin_KickOptions& Options, void* ClientData, QNV_RTCAdmin_OnKickCompleteCallback Completion);
	void SetParticipantHardMute(const QNV_RTCAdmin_SetParticipantHardMuteOptions& Options, void* ClientData,
		QNV_RTCAdmin_OnSetParticipantHardMuteCompleteCallback Completion);

	// The mode-dependent half of QueryJoinRoomToken: the checks of the room and targets, then the
	// task. Refusals call Completion at once; the task's outcome reaches it on a later tick.
	void QueryJoinRoomTokenForUsers(QNV_ProductUserId LocalUserId, const FString& RoomName, const FRoomTargets& Targets,
		FQueryCompletion&& Completion);

	// The cached token of a query whose callback is running; null when none.
	const FUserRoomToken* FindUserTokenByIndex(uint32 TokenQueryId, uint32 Index) const;
	const FUserRoomToken* FindUserTokenByUserId(uint32 TokenQueryId, QNV_ProductUserId UserId) const;

	uint32 GetLastTokenQueryId() const { return LastTokenQueryId; }
	int32 GetCachedQueryCount() const { return TokenCache.Num(); }

private:
	bool IsServerMode() const;
	// What a server-only call checks first: QNV_MissingPermissions on a client, then the version
	// (logged), then QNV_Success.
	QNV_EResult CheckServerCaller(const TCHAR* Api, int32 Version, int32 Expected) const;
	void EnqueueRTCAdminCompletionDelegate(FQueriedRoomInfo&& Info, void* ClientData, QNV_RTCAdmin_OnQueryJoinRoomTokenCompleteCallback Completion);

	TWeakRef<FRTCAdminClient> SelfWeak;
	THashMap<uint32, FRoomTokens> TokenCache;
	uint32 LastTokenQueryId = 0;
};
} // namespace Zelk::Farlink
