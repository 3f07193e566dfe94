// The RTC component behind a platform's RTC interface handle: it owns the client's FRTCPlatform
// (and through it the client's session of the process-wide real-time library), the audio, video and
// data sub-components, the local users with their rooms, and the client settings. It starts the
// library and its session while the platform's network status is usable (1 or 2) and stops them at
// 0, and ticks the library, the sub-components and every room from the platform's tick.
//
// Threads: the ticking thread for everything; the local-user table has a read-write lock because
// the library's audio threads look rooms up.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "HAL/ReadWriteLock.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/RTCClientInterface.h"
#include "RTCLocalUser.h"
#include "RTCPlatform.h"
#include "RTCSettings.h"
#include "RTCSubClients.h"
#include "RTCTranscriptionTypes.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
class FRTCClient final : public IRTCClient
{
public:
	FRTCClient();
	~FRTCClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void PreShutdown() override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	FString GetName() const override { return FString(); }

	// The handles of the sub-components (the address of their member); null when there is none.
	QNV_HRTCAudio GetAudioInterface() const;
	void* GetVideoInterface() const;
	void* GetDataInterface() const;

	// The C interface's operations: each checks its options (refusals complete inside the call, as
	// the header says) and records its outcome in the usage metrics under "RTCClient".
	void JoinRoom(const QNV_RTC_JoinRoomOptions& Options, void* ClientData, QNV_RTC_OnJoinRoomCallback Completion);
	void LeaveRoom(const QNV_RTC_LeaveRoomOptions& Options, void* ClientData, QNV_RTC_OnLeaveRoomCallback Completion);
	void BlockParticipant(const QNV_RTC_BlockParticipantOptions& Options, void* ClientData, QNV_RTC_OnBlockParticipantCallback Completion);
	uint64 AddNotifyDisconnected(const QNV_RTC_AddNotifyDisconnectedOptions& Options, void* ClientData, QNV_RTC_OnDisconnectedCallback Function);
	uint64 AddNotifyParticipantStatusChanged(
		const QNV_RTC_AddNotifyParticipantStatusChangedOptions& Options, void* ClientData, QNV_RTC_OnParticipantStatusChangedCallback Function);
	void RemoveNotifyParticipantStatusChanged(uint64 Id);
	// The registrations the library makes for itself (no export adds them).
	void RemoveNotifyConnectionState(uint64 Id);
	void RemoveNotifyTranscriptionReceived(uint64 Id);
	// The transcription operations of the component's interface (no export reaches them): a refused
	// EnableTranscription completes inside the call; an add answers 0 for refused options.
	uint64 AddNotifyTranscriptionReceived(
		const QNV_RTC_AddNotifyTranscriptionReceivedOptions& Options, void* ClientData, QNV_RTC_OnTranscriptionReceivedCallback Function);
	void EnableTranscription(const QNV_RTC_EnableTranscriptionOptions& Options, void* ClientData, QNV_RTC_OnEnableTranscriptionCallback Completion);
	QNV_EResult SetSetting(const QNV_RTC_SetSettingOptions& Options);
	QNV_EResult SetRoomSetting(const QNV_RTC_SetRoomSettingOptions& Options);

	void JoinRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, const FString& ClientBaseUrl, const FString& ParticipantToken,
		QNV_ProductUserId ParticipantId, uint32 Flags, bool bManualAudioInput, bool bManualAudioOutput, void* ClientData,
		QNV_RTC_OnJoinRoomCallback Completion) override;
	void LeaveRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData, QNV_RTC_OnLeaveRoomCallback Completion) override;
	uint64 AddNotifyDisconnectedInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData,
		QNV_RTC_OnDisconnectedCallback Function) override;
	void RemoveNotifyDisconnected(uint64 Id) override;
	TStrongPtr<IRTCAudioClient> GetAudioClient() const override { return AudioClient; }

	TStrongPtr<FRTCLocalUser> GetOrCreateLocalUser(QNV_ProductUserId LocalUserId);
	TStrongPtr<FRTCLocalUser> FindLocalUser(QNV_ProductUserId LocalUserId) const;
	// A copy of the local-user table, taken under its read lock.
	THashMap<QNV_ProductUserId, TStrongPtr<FRTCLocalUser>> SnapshotLocalUsers() const;

	// Removes the registration NotificationId from whichever local user's room holds it; Remover
	// tries one local user and answers whether it held the id.
	void RemoveNotificationById(const TCallable<bool(FRTCLocalUser&, uint64)>& Remover, uint64 NotificationId);

	uint64 GetSessionId() const { return SessionId; }
	const TStrongPtr<FRTCPlatform>& GetRTCPlatform() const { return RTCPlatform; }
	FRTCSettings& GetSettings() { return Settings; }
	// Whether this client holds the running library.
	bool HoldsLibRtc() const { return LibRtcInitHandler.IsValid(); }

	// Brings the voice-audio resources up before a room that uses the device; the audio component
	// replaces it while it runs.
	TCallable<void()> OnEnsureTolvaneResourcesInitialized;

	// Whether the version is the one accepted; logs the refusal.
	static bool CheckVersion(const TCHAR* ApiName, int32 Version);

	// The process teardown's release of the real-time library: nothing while a client still holds
	// the library or its log routing.
	static void TearDown();

private:
	void HandleNetworkStatusChanged(QNV_ENetworkStatus Status);
	// Counts one outcome of an operation of the C interface; nothing once the platform is gone.
	void RecordUsage(const TCHAR* ApiName, EApiUsageKind Kind) const;
	void HandleApplicationStatusChanged(QNV_EApplicationStatus Old, QNV_EApplicationStatus New, double Seconds);

	TStrongPtr<FRTCPlatform> RTCPlatform;
	TWeakRef<FRTCPlatform> PlatformWeak;
	mutable FReadWriteLock LocalUsersLock;
	THashMap<QNV_ProductUserId, TStrongPtr<FRTCLocalUser>> LocalUsers;
	TStrongPtr<RTCClientImpl::FLibRTCLogger> LibRTCLogger;
	TStrongPtr<RTCClientImpl::FLibRtcInitHandler> LibRtcInitHandler;
	TStrongPtr<FRTCAudioClient> AudioClient;
	TStrongPtr<FRTCVideoClient> VideoClient;
	TStrongPtr<FRTCDataClient> DataClient;
	uint64 SessionId = 0;
	FRTCSettings Settings;
	// The rooms a tick has work for, gathered before any of it runs (a completion may change the
	// tables); kept between ticks so that a tick with nothing due allocates nothing.
	TArray<TStrongPtr<FRTCRoom>> DueRooms;
	uint64 ApplicationStatusListenerId = 0;
	uint64 NetworkStatusListenerId = 0;
};

// The RTC component of a platform; none when the platform has no RTC or its component is another.
TStrongPtr<FRTCClient> FRTCClientOf(const IPlatformInterface& Platform);

// Completes a refused operation of the C interface inside the call: the result, the client data
// and, when given, the local user; the room's fields stay empty.
template <typename FInfo, typename FCompletion>
void CompleteAtOnce(FCompletion Completion, QNV_EResult Result, void* ClientData, QNV_ProductUserId LocalUserId = nullptr)
{
	FInfo Info{};
	Info.ResultCode = Result;
	Info.ClientData = ClientData;
	Info.LocalUserId = LocalUserId;
	Completion(&Info);
}
} // namespace Zelk::Farlink
