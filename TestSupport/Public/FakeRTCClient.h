// A voice-room client whose answers a test decides. Every call is recorded in order (Calls, one
// line each, without tokens; the joins also in full in Joins). A join is answered at its next tick
// with the next result of JoinResults, or held until AnswerJoin when that list is empty; a leave is
// answered at its next tick with the next of LeaveResults (QNV_Success when empty) unless bHoldLeaves.
// Disconnect raises the disconnect notifications of a room as the media service ending it would.
// At its shutdown it answers what it holds with QNV_Canceled, and from then on every call at once,
// as a client going away must still answer each join and leave once.
// Header-only; ticking thread only. Install it with MakeFakeRTCClient through a test factory or a
// component registration of EFactoryComponent::RTC.
#pragma once

#include "Platform/PlatformInterface.h"
#include "Platform/RTCClientInterface.h"
#include "TestText.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace Zelk::Farlink
{
class FFakeRTCClient final : public IRTCClient
{
public:
	struct FJoin
	{
		QNV_ProductUserId LocalUserId = nullptr;
		std::string Room;
		std::string ClientBaseUrl;
		std::string Token;
		uint32 Flags = 0;
		bool bManualAudioInput = false;
		bool bManualAudioOutput = false;
		void* ClientData = nullptr;
		// One of the two, as the call was a join or a leave.
		QNV_RTC_OnJoinRoomCallback Completion = nullptr;
		QNV_RTC_OnLeaveRoomCallback LeaveCompletion = nullptr;

		void Answer(QNV_EResult Result) const
		{
			if (Completion)
			{
				QNV_RTC_JoinRoomCallbackInfo Info{};
				Info.ResultCode = Result;
				Info.ClientData = ClientData;
				Completion(&Info);
			}
			else if (LeaveCompletion)
			{
				QNV_RTC_LeaveRoomCallbackInfo Info{};
				Info.ResultCode = Result;
				Info.ClientData = ClientData;
				LeaveCompletion(&Info);
			}
		}
	};

	FString GetName() const override { return FString(u"RTCClient"); }

	void AddInternallyManagedRoom(const FString& RoomName) override
	{
		Calls.push_back("managed " + Utf8Of(RoomName));
		IRTCClient::AddInternallyManagedRoom(RoomName);
	}
	bool RemoveInternallyManagedRoom(const FString& RoomName) override
	{
		Calls.push_back("unmanaged " + Utf8Of(RoomName));
		return IRTCClient::RemoveInternallyManagedRoom(RoomName);
	}

	void JoinRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, const FString& ClientBaseUrl, const FString& ParticipantToken,
		QNV_ProductUserId, uint32 Flags, bool bManualAudioInput, bool bManualAudioOutput, void* ClientData,
		QNV_RTC_OnJoinRoomCallback Completion) override
	{
		FJoin Join{LocalUserId, Utf8Of(RoomName), Utf8Of(ClientBaseUrl), Utf8Of(ParticipantToken), Flags, bManualAudioInput,
			bManualAudioOutput, ClientData, Completion, nullptr};
		Calls.push_back("join " + Join.Room);
		Joins.push_back(Join);
		if (bShutDown)
		{
			Join.Answer(QNV_Canceled);
			return;
		}
		if (JoinResults.empty())
		{
			HeldJoins.push_back(Join);
			return;
		}
		const QNV_EResult Result = JoinResults.front();
		JoinResults.pop_front();
		Post(Join, Result);
	}

	void LeaveRoomInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData, QNV_RTC_OnLeaveRoomCallback Completion) override
	{
		Calls.push_back("leave " + Utf8Of(RoomName));
		FJoin Leave;
		Leave.LocalUserId = LocalUserId;
		Leave.Room = Utf8Of(RoomName);
		Leave.ClientData = ClientData;
		Leave.LeaveCompletion = Completion;
		if (bShutDown)
		{
			Leave.Answer(QNV_Success);
			return;
		}
		if (bHoldLeaves)
		{
			HeldLeaves.push_back(Leave);
			return;
		}
		QNV_EResult Result = QNV_Success;
		if (!LeaveResults.empty())
		{
			Result = LeaveResults.front();
			LeaveResults.pop_front();
		}
		Post(Leave, Result);
	}

	uint64 AddNotifyDisconnectedInternal(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData,
		QNV_RTC_OnDisconnectedCallback Function) override
	{
		Calls.push_back("notify " + Utf8Of(RoomName));
		const uint64 Id = NewNotificationId();
		Notifications.push_back(FNotification{Id, LocalUserId, Utf8Of(RoomName), ClientData, Function});
		return Id;
	}

	void RemoveNotifyDisconnected(uint64 Id) override
	{
		Calls.push_back("unnotify");
		for (auto It = Notifications.begin(); It != Notifications.end(); ++It)
		{
			if (It->Id == Id)
			{
				Notifications.erase(It);
				return;
			}
		}
	}

	TStrongPtr<IRTCAudioClient> GetAudioClient() const override { return Audio; }

	void Tick(float) override { AnswerDue(); }

	void Shutdown() override
	{
		bShutDown = true;
		AnswerDue();
		while (AnswerJoin(QNV_Canceled) || AnswerLeave(QNV_Canceled))
		{
		}
	}

	// Answers the oldest held join (or leave) with Result, inside the call.
	bool AnswerJoin(QNV_EResult Result) { return AnswerOldest(HeldJoins, Result); }
	bool AnswerLeave(QNV_EResult Result) { return AnswerOldest(HeldLeaves, Result); }

	// Calls the room's disconnect notifications with Reason, inside the call; how many were called.
	int Disconnect(QNV_ProductUserId LocalUserId, const std::string& Room, QNV_EResult Reason)
	{
		const std::vector<FNotification> Copy = Notifications;
		int Called = 0;
		for (const FNotification& Entry : Copy)
		{
			if (Entry.LocalUserId == LocalUserId && Entry.Room == Room && Entry.Function)
			{
				QNV_RTC_DisconnectedCallbackInfo Info{};
				Info.ResultCode = Reason;
				Info.ClientData = Entry.ClientData;
				Info.LocalUserId = LocalUserId;
				Info.RoomName = Room.c_str();
				Entry.Function(&Info);
				++Called;
			}
		}
		return Called;
	}

	size_t NumNotifications() const { return Notifications.size(); }
	size_t NumHeldJoins() const { return HeldJoins.size(); }
	size_t NumHeldLeaves() const { return HeldLeaves.size(); }
	// The audio statuses asked for, as "<room> <status>".
	const std::vector<std::string>& SendingUpdates() const { return Audio->Updates; }

	std::vector<std::string> Calls;
	std::vector<FJoin> Joins;
	std::deque<QNV_EResult> JoinResults;
	std::deque<QNV_EResult> LeaveResults;
	bool bHoldLeaves = false;

private:
	struct FNotification
	{
		uint64 Id = 0;
		QNV_ProductUserId LocalUserId = nullptr;
		std::string Room;
		void* ClientData = nullptr;
		QNV_RTC_OnDisconnectedCallback Function = nullptr;
	};

	class FFakeAudio final : public IRTCAudioClient
	{
	public:
		void UpdateSendingInRoom(QNV_ProductUserId, const FString& RoomName, QNV_ERTCAudioStatus Status, void*,
			QNV_RTCAudio_OnUpdateSendingCallback) override
		{
			Updates.push_back(Utf8Of(RoomName) + " " + std::to_string(static_cast<int32>(Status)));
		}
		std::vector<std::string> Updates;
	};

	void Post(const FJoin& Call, QNV_EResult Result) { Due.push_back({Call, Result}); }

	// Taken first: a completion may ask again, which waits for the next tick.
	void AnswerDue()
	{
		const std::vector<std::pair<FJoin, QNV_EResult>> Now = std::move(Due);
		Due.clear();
		for (const auto& [Call, Result] : Now)
		{
			Call.Answer(Result);
		}
	}

	static bool AnswerOldest(std::vector<FJoin>& Held, QNV_EResult Result)
	{
		if (Held.empty())
		{
			return false;
		}
		const FJoin Call = Held.front();
		if (Result != QNV_OperationWillRetry)
		{
			Held.erase(Held.begin());
		}
		Call.Answer(Result);
		return true;
	}

	std::vector<FNotification> Notifications;
	std::vector<FJoin> HeldJoins;
	std::vector<FJoin> HeldLeaves;
	bool bShutDown = false;
	std::vector<std::pair<FJoin, QNV_EResult>> Due;
	TStrongPtr<FFakeAudio> Audio = MakeStrong<FFakeAudio>();
};

// The fake as a component for the factory: new, with its self-reference set by the caller.
inline TStrongPtr<IComponent> MakeFakeRTCClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FFakeRTCClient>();
}
} // namespace Zelk::Farlink
