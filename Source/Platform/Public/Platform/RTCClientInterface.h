// What the platform's components ask of the voice-room client and its audio part: rooms other
// components manage themselves (the lobbies' voice rooms), joined and left without the
// application's own checks, and the disconnect notifications of those rooms. The completions and
// notifications are the C interface's own callback types; each runs once on the ticking thread.
//
// The platform built with RTC options and without the voice module gets FRTCStubClient: it keeps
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
#include "qnv_rtc.h"

namespace Zelk::Farlink
{
class IRTCAudioClient
{
public:
	virtual ~IRTCAudioClient() = default;
	// The room half of the application's UpdateSending: Completion may be null, the caller then
	// relies on no result.
	virtual void UpdateSendingInRoom(QNV_ProductUserId LocalUserId, const FString& RoomName, QNV_ERTCAudioStatus Status, void* ClientData,
		QNV_RTCAudio_OnUpdateSendingCallback Completion) = 0;
};

class IRTCClient : public IComponent
{
public:
	// While a name is listed, the application's own join, leave and disconnect-notification calls
	// for that room are refused (names compared without regard to ASCII case).
	virtual void AddInternallyManagedRoom(const FString& RoomName);
	// Removes one entry of the name; false when there was none.
	virtual bool RemoveInternallyManagedRoom(const FString& RoomName);
	bool IsInternallyManagedRoom(const FString& RoomName) const;

	// Joins without the option checks; Completion runs once.
	virtual void JoinRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, const FString& ClientBaseUrl,
		const FString& ParticipantToken, QNV_ProductUserId ParticipantId, uint32 Flags, bool bManualAudioInput, bool bManualAudioOutput,
		void* ClientData, QNV_RTC_OnJoinRoomCallback Completion) = 0;
	// Completion runs once; at once with QNV_NotFound when the user holds no such room.
	virtual void LeaveRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData,
		QNV_RTC_OnLeaveRoomCallback Completion) = 0;
	// Function runs each time the room's connection ends; the id is never 0.
	virtual uint64 AddNotifyDisconnectedInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData,
		QNV_RTC_OnDisconnectedCallback Function) = 0;
	// Id 0 only logs a Warning.
	virtual void RemoveNotifyDisconnected(uint64 Id) = 0;
	virtual TStrongPtr<IRTCAudioClient> GetAudioClient() const = 0;

protected:
	const TArray<FString>& GetInternallyManagedRooms() const { return InternallyManagedRooms; }

private:
	TArray<FString> InternallyManagedRooms;
};

// The platform's voice-room client; none when the platform has no RTC or its client is not one.
TStrongPtr<IRTCClient> RTCClientOf(const IPlatformInterface& Platform);

// The voice-room client of a platform without the voice module.
class FRTCStubClient final : public IRTCClient
{
public:
	FRTCStubClient();
	FString GetName() const override { return FString(u"RTCClient"); }
	void JoinRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, const FString& ClientBaseUrl, const FString& ParticipantToken,
		QNV_ProductUserId ParticipantId, uint32 Flags, bool bManualAudioInput, bool bManualAudioOutput, void* ClientData,
		QNV_RTC_OnJoinRoomCallback Completion) override;
	void LeaveRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData, QNV_RTC_OnLeaveRoomCallback Completion) override;
	uint64 AddNotifyDisconnectedInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData,
		QNV_RTC_OnDisconnectedCallback Function) override;
	void RemoveNotifyDisconnected(uint64 Id) override;
	TStrongPtr<IRTCAudioClient> GetAudioClient() const override { return Audio; }
	// Answers the joins asked for before this tick.
	void Tick(float DeltaSeconds) override;
	// Answers every join still waiting: each is answered once, whenever the client goes.
	void Shutdown() override;

private:
	struct FDueAnswer
	{
		void* ClientData = nullptr;
		QNV_RTC_OnJoinRoomCallback Completion = nullptr;
	};
	void AnswerDue();

	TArray<FDueAnswer> DueJoins;
	struct FDisconnectEntry
	{
		uint64 Id = 0;
		void* ClientData = nullptr;
		QNV_RTC_OnDisconnectedCallback Function = nullptr;
	};
	TArray<FDisconnectEntry> DisconnectNotifications;
	TStrongPtr<IRTCAudioClient> Audio;
};
} // namespace Zelk::Farlink
