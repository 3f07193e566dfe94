// What the platform's components ask of the voice-room client ("RTCClient") and its audio part:
// rooms other components manage themselves (the lobbies' voice rooms), joined and left without the
// application's own checks, and the disconnect notifications of those rooms. Every completion and
// notification runs on the ticking thread with a record whose first two members are the result
// and the caller's client data.
//
// The platform built with RTC options and without a voice module gets FRTCStubClient: it keeps
// the list of internally managed rooms, answers every join on a later tick (its own) with
// QNV_NotImplemented and every leave of a room it does not hold at once with QNV_NotFound.
// Ticking thread only.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Platform/PlatformComponent.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
// The record of a join's or a leave's completion and of a disconnect notification.
struct FRTCResultInfo
{
	int32 ResultCode = QNV_Success;
	void* ClientData = nullptr;
};
using FRTCResultFunction = void (*)(const FRTCResultInfo* Info);

// Whether a user's audio is sent in a room.
enum class ERTCAudioStatus : int32
{
	Unsupported = 0,
	Enabled = 1,
	Disabled = 2,
	AdminDisabled = 3,
	NotListeningDisabled = 4,
};

class FRTCAudioClient
{
public:
	virtual ~FRTCAudioClient() = default;
	// Completion may be null; the caller then relies on no result.
	virtual void UpdateSendingInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, ERTCAudioStatus Status, void* ClientData,
		FRTCResultFunction Completion) = 0;
};

class FRTCClient : public IComponent
{
public:
	FString GetName() const override { return FString(u"RTCClient"); }

	// While a name is listed, the application's own join, leave and disconnect-notification calls
	// for that room are refused.
	virtual void AddInternallyManagedRoom(const FString& RoomName);
	virtual void RemoveInternallyManagedRoom(const FString& RoomName);
	bool IsInternallyManagedRoom(const FString& RoomName) const;

	// Joins without the internally-managed check; Completion runs once.
	virtual void JoinRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, const FString& ClientBaseUrl,
		const FString& ParticipantToken, QNV_ProductUserId ParticipantId, uint32 Flags, bool bManualAudioInput, bool bManualAudioOutput,
		void* ClientData, FRTCResultFunction Completion, bool bLocalAudioDeviceInputStartsMuted) = 0;
	// Completion runs once; at once with QNV_NotFound when the user holds no such room.
	virtual void LeaveRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData, FRTCResultFunction Completion) = 0;
	// Function runs each time the room's connection ends; the id is never 0.
	virtual uint64 AddNotifyDisconnectedInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData,
		FRTCResultFunction Function) = 0;
	// Id 0 only logs a Warning.
	virtual void RemoveNotifyDisconnected(uint64 Id) = 0;
	virtual TStrongPtr<FRTCAudioClient> GetAudioClient() const = 0;

private:
	TArray<FString> InternallyManagedRooms;
};

// The platform's voice-room client; none when the platform has no RTC or its client is not one.
TStrongPtr<FRTCClient> RTCClientOf(const IPlatformInterface& Platform);

// The voice-room client of a platform without a voice module.
class FRTCStubClient final : public FRTCClient
{
public:
	FRTCStubClient();
	void JoinRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, const FString& ClientBaseUrl, const FString& ParticipantToken,
		QNV_ProductUserId ParticipantId, uint32 Flags, bool bManualAudioInput, bool bManualAudioOutput, void* ClientData,
		FRTCResultFunction Completion, bool bLocalAudioDeviceInputStartsMuted) override;
	void LeaveRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData, FRTCResultFunction Completion) override;
	uint64 AddNotifyDisconnectedInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData,
		FRTCResultFunction Function) override;
	void RemoveNotifyDisconnected(uint64 Id) override;
	TStrongPtr<FRTCAudioClient> GetAudioClient() const override { return Audio; }
	// Answers the joins asked for before this tick.
	void Tick(float DeltaSeconds) override;
	// Answers every join still waiting: each is answered once, whenever the client goes.
	void Shutdown() override;

private:
	struct FDueAnswer
	{
		void* ClientData = nullptr;
		FRTCResultFunction Completion = nullptr;
	};
	void AnswerDue();

	TArray<FDueAnswer> DueJoins;
	struct FDisconnectEntry
	{
		uint64 Id = 0;
		void* ClientData = nullptr;
		FRTCResultFunction Function = nullptr;
	};
	TArray<FDisconnectEntry> DisconnectNotifications;
	TStrongPtr<FRTCAudioClient> Audio;
};
} // namespace Zelk::Farlink
