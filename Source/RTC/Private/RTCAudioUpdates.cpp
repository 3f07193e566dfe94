// The audio component's sending, receiving and volume updates: the checks of their options, the
// usage metrics of the refusals, and the hand-over to the rooms of the local user.
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/PlatformComponent.h"
#include "RTCAsyncCompletionGuard.h"
#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "RTCLockScopes.h"
#include "RTCSubClients.h"
#include "String/CharConversion.h"

#include <atomic>
#include <string>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
	// Null and empty are both refused. The sending and receiving volume updates don't use this
	// check, because there a null name means every room.
	bool IsRoomNameText(const char* Text)
	{
		return Text != nullptr && Text[0] != '\0';
	}

	FString RoomNameFromUtf8(const char* Utf8)
	{
		return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Utf8));
	}

	// The text is copied out because the converter's buffer ends with this function, while the
	// completions that carry the name may run later.
	std::string RoomNameToUtf8(const FString& Text)
	{
		const FWideToUtf8 Converted(*Text);
		return std::string(reinterpret_cast<const char*>(Converted.Get()));
	}

	// The room audio of the local user's room, or null.
	TStrongPtr<FRTCAudio> FindRoomAudio(const FRTCLocalUser& User, const FString& RoomName)
	{
		// Null stands both for a room the user doesn't have and for a room without audio, so
		// callers answer NotFound for either. The strong pointer returned keeps the audio alive
		// for the rest of the call.
		const TStrongPtr<FRTCRoomGuardian> Guardian = User.FindRoom(RoomName);
		return Guardian ? Guardian->Audio : TStrongPtr<FRTCAudio>();
	}

	// Completes a volume update with every field filled.
	template <typename FInfo, typename FCompletion>
	void CompleteVolume(FCompletion Completion, QNV_EResult Result, void* ClientData, QNV_ProductUserId LocalUserId, const char* RoomName, float Volume)
	{
		FInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = LocalUserId;
		Info.RoomName = RoomName;
		Info.Volume = Volume;
		Completion(&Info);
	}
} // namespace

// Refusals made here complete before the call returns and also count as invalid usage. Options
// that pass go on to UpdateSendingInRoom, whose NotFound answers are not counted.
void FRTCAudioClient::UpdateSending(const QNV_RTCAudio_UpdateSendingOptions& Options, void* ClientData, QNV_RTCAudio_OnUpdateSendingCallback Completion)
{
	constexpr const TCHAR* Api = u"QNV_RTCAudio_UpdateSending";
	// The version is checked before the room name or status is read; a refusal takes only the user
	// id from the options.
	if (!FRTCClient::CheckVersion(Api, Options.ApiVersion))
	{
		RecordInvalidUsage(Api);
		CompleteAtOnce<QNV_RTCAudio_UpdateSendingCallbackInfo>(Completion, QNV_IncompatibleVersion, ClientData, Options.LocalUserId);
		return;
	}
	if (!IsValidProductUserId(Options.LocalUserId) || !IsRoomNameText(Options.RoomName))
	{
		RecordInvalidUsage(Api);
		// The user id is not passed on here, since it may itself be the invalid value.
		CompleteAtOnce<QNV_RTCAudio_UpdateSendingCallbackInfo>(Completion, QNV_InvalidParameters, ClientData);
		return;
	}
	UpdateSendingInRoom(Options.LocalUserId, RoomNameFromUtf8(Options.RoomName), Options.AudioStatus, ClientData, Completion);
}

// Works without a completion: a null one is checked for on every path, and the status change is
// still made. A missing user is answered with the user id, a missing room without it.
void FRTCAudioClient::UpdateSendingInRoom(QNV_ProductUserId LocalUserId, const FString& RoomName, QNV_ERTCAudioStatus Status, void* ClientData,
	QNV_RTCAudio_OnUpdateSendingCallback Completion)
{
	const TStrongPtr<FRTCLocalUser> User = Owner.FindLocalUser(LocalUserId);
	if (!User)
	{
		if (Completion)
		{
			CompleteAtOnce<QNV_RTCAudio_UpdateSendingCallbackInfo>(Completion, QNV_NotFound, ClientData, LocalUserId);
		}
		return;
	}
	const TStrongPtr<FRTCAudio> Audio = FindRoomAudio(*User, RoomName);
	if (!Audio)
	{
		if (Completion)
		{
			CompleteAtOnce<QNV_RTCAudio_UpdateSendingCallbackInfo>(Completion, QNV_NotFound, ClientData);
		}
		return;
	}
	// The user id, room name and status are copied into the callback, so it doesn't depend on the
	// room or on the caller's strings when the result arrives.
	const QNV_ProductUserId RoomUser = Audio->Context->LocalUserId;
	Audio->UpdateSending(Status, TCallable<void(QNV_EResult)>([Completion, ClientData, RoomUser, Name = RoomNameToUtf8(Audio->Context->RoomName), Status](
																 QNV_EResult Result) {
		if (!Completion)
		{
			return;
		}
		QNV_RTCAudio_UpdateSendingCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = RoomUser;
		// Points into the callback's own copy of the name, so the receiver may read it only during
		// the call.
		Info.RoomName = Name.c_str();
		Info.AudioStatus = Status;
		Completion(&Info);
	}));
}

// A participant id may be null, which is passed on to the room audio as it is; one that is given
// must be valid. As with sending, bad options count as invalid usage and a missing user or room
// does not.
void FRTCAudioClient::UpdateReceiving(
	const QNV_RTCAudio_UpdateReceivingOptions& Options, void* ClientData, QNV_RTCAudio_OnUpdateReceivingCallback Completion)
{
	constexpr const TCHAR* Api = u"QNV_RTCAudio_UpdateReceiving";
	if (!FRTCClient::CheckVersion(Api, Options.ApiVersion))
	{
		RecordInvalidUsage(Api);
		CompleteAtOnce<QNV_RTCAudio_UpdateReceivingCallbackInfo>(Completion, QNV_IncompatibleVersion, ClientData, Options.LocalUserId);
		return;
	}
	if (!IsValidProductUserId(Options.LocalUserId) || (Options.ParticipantId != nullptr && !IsValidProductUserId(Options.ParticipantId)) ||
		!IsRoomNameText(Options.RoomName))
	{
		RecordInvalidUsage(Api);
		CompleteAtOnce<QNV_RTCAudio_UpdateReceivingCallbackInfo>(Completion, QNV_InvalidParameters, ClientData);
		return;
	}
	const TStrongPtr<FRTCLocalUser> User = Owner.FindLocalUser(Options.LocalUserId);
	if (!User)
	{
		CompleteAtOnce<QNV_RTCAudio_UpdateReceivingCallbackInfo>(Completion, QNV_NotFound, ClientData, Options.LocalUserId);
		return;
	}
	const TStrongPtr<FRTCAudio> Audio = FindRoomAudio(*User, RoomNameFromUtf8(Options.RoomName));
	if (!Audio)
	{
		CompleteAtOnce<QNV_RTCAudio_UpdateReceivingCallbackInfo>(Completion, QNV_NotFound, ClientData);
		return;
	}
	// Any non-zero value means enabled, and the answer carries the normalised form: an option of 2
	// comes back as QNV_TRUE.
	const bool bEnabled = Options.bAudioEnabled != 0;
	const QNV_ProductUserId ParticipantId = Options.ParticipantId;
	Audio->UpdateReceiving(ParticipantId, bEnabled,
		TCallable<void(QNV_EResult)>([Completion, ClientData, RoomUser = Audio->Context->LocalUserId, Name = RoomNameToUtf8(Audio->Context->RoomName),
										 ParticipantId, bEnabled](QNV_EResult Result) {
			QNV_RTCAudio_UpdateReceivingCallbackInfo Info{};
			Info.ResultCode = Result;
			Info.ClientData = ClientData;
			Info.LocalUserId = RoomUser;
			Info.RoomName = Name.c_str();
			Info.ParticipantId = ParticipantId;
			Info.bAudioEnabled = bEnabled ? QNV_TRUE : QNV_FALSE;
			Completion(&Info);
		}));
}

namespace
{
	// The two room-or-every-room volume updates: Direction names the operation and picks the
	// local user's stored volume and the room audio's update.
	struct FVolumeDirection
	{
		// Serves both the version check and the usage metric, so it has to be the name of the
		// public call.
		const TCHAR* Api;
		// Members are named by pointer, so one function can serve both directions; the pointer is
		// applied to whichever user the options name.
		float FRTCLocalUser::*Stored;
		void (FRTCAudio::*Update)(float);
	};

	// Checks the options, sets the volume in one room or in all of the user's rooms, and completes
	// before returning. Only refused options are counted as invalid usage; a missing user or room
	// just gets NotFound.
	template <typename FInfo, typename FOptions, typename FCompletion>
	void UpdateDirectionVolume(FRTCAudioClient& Audio, FRTCClient& Client, const FVolumeDirection& Direction, const FOptions& Options, void* ClientData, FCompletion Completion)
	{
		if (!FRTCClient::CheckVersion(Direction.Api, Options.ApiVersion))
		{
			Audio.RecordInvalidUsage(Direction.Api);
			CompleteAtOnce<FInfo>(Completion, QNV_IncompatibleVersion, ClientData, Options.LocalUserId);
			return;
		}
		// A null room name selects every room, but an empty one is refused rather than read as the
		// same wish.
		if (!IsValidProductUserId(Options.LocalUserId) || (Options.RoomName != nullptr && Options.RoomName[0] == '\0'))
		{
			Audio.RecordInvalidUsage(Direction.Api);
			CompleteAtOnce<FInfo>(Completion, QNV_InvalidParameters, ClientData);
			return;
		}
		// Checked apart from the ids so that this answer can carry the user id, which is known to
		// be valid by now.
		if (!IsVolumeInRange(Options.Volume))
		{
			Audio.RecordInvalidUsage(Direction.Api);
			CompleteAtOnce<FInfo>(Completion, QNV_InvalidParameters, ClientData, Options.LocalUserId);
			return;
		}
		const TStrongPtr<FRTCLocalUser> User = Client.FindLocalUser(Options.LocalUserId);
		if (!User)
		{
			CompleteAtOnce<FInfo>(Completion, QNV_NotFound, ClientData, Options.LocalUserId);
			return;
		}
		QNV_EResult Result = QNV_Success;
		if (Options.RoomName != nullptr)
		{
			// One room: the user's stored volume, which rooms joined later take, stays.
			const TStrongPtr<FRTCAudio> Audio = FindRoomAudio(*User, RoomNameFromUtf8(Options.RoomName));
			if (Audio)
			{
				(Audio.Get()->*Direction.Update)(Options.Volume);
			}
			else
			{
				// Falls through to the common completion, so this answer still names the user, the
				// room and the volume asked for.
				Result = QNV_NotFound;
			}
		}
		else
		{
			// Stored before the rooms are walked: a room joined in between copies the new value
			// from the user in JoinRoomInternal. The other way round, it could miss both and keep
			// the old volume.
			std::atomic_ref<float>(User.Get()->*Direction.Stored).store(Options.Volume);
			for (const auto& Entry : User->SnapshotRooms())
			{
				(Entry.Value->Audio.Get()->*Direction.Update)(Options.Volume);
			}
		}
		// The caller's room name can be handed on without a copy because the completion runs
		// before this call returns; it is null when every room was meant.
		CompleteVolume<FInfo>(Completion, Result, ClientData, User->LocalUserId, Options.RoomName, Options.Volume);
	}
} // namespace

void FRTCAudioClient::UpdateSendingVolume(
	const QNV_RTCAudio_UpdateSendingVolumeOptions& Options, void* ClientData, QNV_RTCAudio_OnUpdateSendingVolumeCallback Completion)
{
	// The three entries have to belong to the same direction; the compiler would accept the output
	// members here, as their types are the same.
	static constexpr FVolumeDirection Input{u"QNV_RTCAudio_UpdateSendingVolume", &FRTCLocalUser::InputVolume, &FRTCAudio::UpdateInputVolume};
	UpdateDirectionVolume<QNV_RTCAudio_UpdateSendingVolumeCallbackInfo>(*this, Owner, Input, Options, ClientData, Completion);
}

void FRTCAudioClient::UpdateReceivingVolume(
	const QNV_RTCAudio_UpdateReceivingVolumeOptions& Options, void* ClientData, QNV_RTCAudio_OnUpdateReceivingVolumeCallback Completion)
{
	static constexpr FVolumeDirection Output{u"QNV_RTCAudio_UpdateReceivingVolume", &FRTCLocalUser::OutputVolume, &FRTCAudio::UpdateOutputVolume};
	UpdateDirectionVolume<QNV_RTCAudio_UpdateReceivingVolumeCallbackInfo>(*this, Owner, Output, Options, ClientData, Completion);
}

// Works on the room's volume table directly instead of going through the room audio. With a
// participant id it changes that one entry; with null it changes the default and every entry. The
// room name is required in both cases.
void FRTCAudioClient::UpdateParticipantVolume(
	const QNV_RTCAudio_UpdateParticipantVolumeOptions& Options, void* ClientData, QNV_RTCAudio_OnUpdateParticipantVolumeCallback Completion)
{
	constexpr const TCHAR* Api = u"QNV_RTCAudio_UpdateParticipantVolume";
	if (!FRTCClient::CheckVersion(Api, Options.ApiVersion))
	{
		RecordInvalidUsage(Api);
		CompleteAtOnce<QNV_RTCAudio_UpdateParticipantVolumeCallbackInfo>(Completion, QNV_IncompatibleVersion, ClientData, Options.LocalUserId);
		return;
	}
	if (!IsValidProductUserId(Options.LocalUserId) || (Options.ParticipantId != nullptr && !IsValidProductUserId(Options.ParticipantId)) ||
		!IsRoomNameText(Options.RoomName))
	{
		RecordInvalidUsage(Api);
		CompleteAtOnce<QNV_RTCAudio_UpdateParticipantVolumeCallbackInfo>(Completion, QNV_InvalidParameters, ClientData);
		return;
	}
	if (!IsVolumeInRange(Options.Volume))
	{
		RecordInvalidUsage(Api);
		CompleteAtOnce<QNV_RTCAudio_UpdateParticipantVolumeCallbackInfo>(Completion, QNV_InvalidParameters, ClientData, Options.LocalUserId);
		return;
	}
	const TStrongPtr<FRTCLocalUser> User = Owner.FindLocalUser(Options.LocalUserId);
	if (!User)
	{
		CompleteAtOnce<QNV_RTCAudio_UpdateParticipantVolumeCallbackInfo>(Completion, QNV_NotFound, ClientData, Options.LocalUserId);
		return;
	}
	// From here on each outcome reaches the single completion at the end, which fills in every
	// field even for NotFound.
	QNV_EResult Result = QNV_Success;
	const TStrongPtr<FRTCRoomGuardian> Guardian = User->FindRoom(RoomNameFromUtf8(Options.RoomName));
	if (!Guardian)
	{
		Result = QNV_NotFound;
	}
	else if (Options.ParticipantId != nullptr)
	{
		FRTCRoomContext& Room = *Guardian->Context;
		bool bKnown = false;
		{
			// The lookup takes only the read lock, so an unknown participant is answered without
			// holding up other readers. This scope ends before the write lock is taken, since
			// holding both could block the thread on itself.
			FRTCReadScope Lock(Room.VolumeLock);
			bKnown = Room.ParticipantVolumes.Find(Options.ParticipantId) != nullptr;
		}
		if (bKnown)
		{
			FRTCWriteScope Lock(Room.VolumeLock);
			// Looked up again: the participant may have left between the two locks.
			if (float* Volume = Room.ParticipantVolumes.Find(Options.ParticipantId))
			{
				*Volume = Options.Volume;
			}
			else
			{
				Result = QNV_NotFound;
			}
		}
		else
		{
			// No entry is made for an unknown participant, so a volume can't be set ahead for
			// someone who is not yet in the table.
			Result = QNV_NotFound;
		}
	}
	else
	{
		FRTCRoomContext& Room = *Guardian->Context;
		// One write scope covers the default and the entries, so a reader under the lock never
		// sees the new default beside old volumes.
		FRTCWriteScope Lock(Room.VolumeLock);
		Room.DefaultParticipantVolume = Options.Volume;
		for (auto& Entry : Room.ParticipantVolumes)
		{
			Entry.Value = Options.Volume;
		}
	}
	// The volume lock has been released by now, so the completion may call back into this client.
	QNV_RTCAudio_UpdateParticipantVolumeCallbackInfo Info{};
	Info.ResultCode = Result;
	Info.ClientData = ClientData;
	Info.LocalUserId = User->LocalUserId;
	Info.RoomName = Options.RoomName;
	Info.ParticipantId = Options.ParticipantId;
	Info.Volume = Options.Volume;
	Completion(&Info);
}
} // namespace Zelk::Farlink
