/*
 * Keeps one local user's table of rooms, and builds a room with all its parts the first time its
 * name is asked for. Lookups and snapshots copy strong references out under the read lock, so a
 * room in a caller's hands stays alive even if the table drops it later. GetOrCreateRoom links the
 * parts to each other before the room enters the table, and RemoveIfIdle takes it out once nothing
 * waits on it. Many of those links are plain pointers, so the guardian's strong references are
 * what keep them good.
 */
#include "RTCLocalUser.h"

#include "AccountUtil.h"
#include "Containers/ArrayView.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "RTCAudioRecorder.h"
#include "RTCAudioRenderer.h"
#include "RTCLockScopes.h"
#include "RTCPlatform.h"
#include "String/StringFormatter.h"

namespace Zelk::Farlink
{
FRTCLocalUser::FRTCLocalUser(
	const TWeakRef<IRTCPlatform>& InPlatform, QNV_ProductUserId InLocalUserId, uint64 InSessionId, const FRTCSettings& ClientSettings)
	: Platform(InPlatform)
	, LocalUserId(InLocalUserId)
	, SessionId(InSessionId)
	, Settings(ClientSettings.MakeCopy())
{
}

FRTCLocalUser::~FRTCLocalUser()
{
	// The read lock is enough: the loop changes the rooms' hooks, not the table itself.
	FRTCReadScope Lock(RoomsLock);
	for (auto& Entry : Rooms)
	{
		if (Entry.Value && Entry.Value->Room)
		{
			// The hook is moved into a local that dies with this iteration without being called. A
			// room that someone else still holds can outlive this user, and its end must not reach
			// back here.
			TCallable<void()> Hook = std::move(Entry.Value->Room->EndHook);
		}
	}
}

TStrongPtr<FRTCRoomGuardian> FRTCLocalUser::FindRoom(const FString& RoomName) const
{
	FRTCReadScope Lock(RoomsLock);
	const TStrongPtr<FRTCRoomGuardian>* Found = Rooms.Find(RoomName);
	// The strong reference is copied before Lock is released, so a removal right afterwards cannot
	// destroy the room under the caller.
	return Found ? *Found : TStrongPtr<FRTCRoomGuardian>();
}

void FRTCLocalUser::RemoveIfIdle(const FRTCRoomGuardian& Guardian)
{
	const FRTCRoomContext& Room = *Guardian.Context;
	// In the order of the lists; those the audio threads read are read under their own locks as
	// the media parts add them.
	const bool bBusy = Guardian.Room->EndHook.IsSet() || Room.DisconnectedSubscribers.Num() > 0 || Room.ConnectionStateSubscribers.Num() > 0 ||
		Room.ParticipantStatusSubscribers.Num() > 0 || Room.TranscriptionSubscribers.Num() > 0 || Room.ParticipantUpdatedSubscribers.Num() > 0 ||
		Room.AudioInputStateSubscribers.Num() > 0 || Room.AudioOutputStateSubscribers.Num() > 0 ||
		Room.VideoParticipantUpdatedSubscribers.Num() > 0 || !Room.AudioBeforeSendSubscribers.IsEmpty() ||
		!Room.AudioBeforeRenderSubscribers.IsEmpty() || !Room.AudioBeforeRenderUnmixedSubscribers.IsEmpty() ||
		!Room.DataReceivedSubscribers.IsEmpty() || !Room.VideoReceivedSubscribers.IsEmpty();
	if (bBusy)
	{
		return;
	}
	// Released after the lock: the room's parts may go with it.
	TStrongPtr<FRTCRoomGuardian> Removed;
	{
		FRTCWriteScope Lock(RoomsLock);
		if (TStrongPtr<FRTCRoomGuardian>* Found = Rooms.Find(Room.RoomName))
		{
			// The map entry gives up its reference here, but Removed keeps the context alive, and
			// with it the RoomName that the next line still reads as its key.
			Removed = std::move(*Found);
			Rooms.Remove(Room.RoomName);
		}
	}
}

THashMap<FString, TStrongPtr<FRTCRoomGuardian>> FRTCLocalUser::SnapshotRooms() const
{
	FRTCReadScope Lock(RoomsLock);
	return Rooms;
}

TStrongPtr<FRTCRoomGuardian> FRTCLocalUser::GetOrCreateRoom(const FString& RoomName)
{
	if (TStrongPtr<FRTCRoomGuardian> Existing = FindRoom(RoomName))
	{
		return Existing;
	}
	// FindRoom has already released its read lock, so this thread does not wait on itself. The
	// name is not looked up again under the write lock, which holds only as long as no other
	// thread inserts rooms.
	FRTCWriteScope Lock(RoomsLock);
	// The new room is not in the table yet, so the count is of the others: the first room logs
	// nothing, the second does. Asking Allows first spares the id formatting when the channel is
	// quiet.
	if (Rooms.Num() > 0 && LogQNVRTC.Allows(EVerbosity::Log))
	{
		QNV_LOG(LogQNVRTC, Log, u"RTCLocalUser Creating more than one simultaneous room per account. LocalUser=[%s] RoomName=[%s]",
			*AbbreviateProductUserId(LocalUserId), *RoomName);
	}
	TStrongPtr<FRTCRoomGuardian> Guardian = MakeStrong<FRTCRoomGuardian>();
	// Self is a weak reference, so the guardian does not keep itself alive.
	Guardian->Self = Guardian;

	TStrongPtr<FRTCRoom> Room = MakeStrong<FRTCRoom>();
	Room->Self = Room;
	Room->Platform = Platform;
	// With the platform wrapper gone, the room is still made and ZelkAccountId keeps its default.
	if (const TStrongPtr<IRTCPlatform> Wrapper = Platform.Acquire())
	{
		Room->ZelkAccountId = FAccountUtil::GetAsZelkAccount(Wrapper->GetPlatform(), LocalUserId);
	}
	Room->Settings = Settings.MakeCopy();

	TStrongPtr<FRTCAnalytics> Analytics = MakeStrong<FRTCAnalytics>();
	Analytics->RTCPlatformWeak = Platform;

	TStrongPtr<FRTCAudio> Audio = MakeStrong<FRTCAudio>(*Settings.DisableEchoCancelation);
	Audio->Self = Audio;
	TStrongPtr<FRTCData> Data = MakeStrong<FRTCData>();
	Data->Self = Data;
	TStrongPtr<FRTCStt> Stt = MakeStrong<FRTCStt>();
	Stt->Self = Stt;
	TStrongPtr<FRTCVideo> Video = MakeStrong<FRTCVideo>();
	Video->Self = Video;

	TStrongPtr<FRTCRoomContext> Context = MakeStrong<FRTCRoomContext>();
	Context->Self = Context;
	Context->Room = Room.Get();
	Context->Analytics = Analytics.Get();
	Context->Audio = Audio.Get();
	Context->Data = Data.Get();
	Context->Stt = Stt.Get();
	Context->Video = Video.Get();
	Context->SessionId = SessionId;
	// The context's own address serves as the id, so it is unique only among contexts alive at the
	// same time.
	Context->ConferenceId = reinterpret_cast<UPTRINT>(Context.Get());
	Context->LocalUserId = LocalUserId;
	Context->RoomName = RoomName;
	Context->OwnParticipant = MakeStrong<FRTCParticipant>();
	Context->OwnParticipant->ParticipantId = LocalUserId;
	Context->OwnParticipant->ScreencastState = 1;
	const FOrderedFormatArg Arguments[] = {FOrderedFormatArg(AbbreviateProductUserId(LocalUserId)), FOrderedFormatArg(RoomName)};
	Context->LogContext = FStringFormatter::Format(u"LocalProductUserId=[{0}] RoomName=[{1}]", TArrayView<const FOrderedFormatArg>(Arguments, 2));

	Room->Context = Context;
	Audio->Context = Context.Get();
	// Every room starts with the device-driven pair; a join swaps in the kinds its options ask for.
	Audio->Recorder->Recorder = MakeStrong<FTolvaneAudioRecorder>(*Audio, Platform);
	Audio->Renderer->Renderer = MakeStrong<FTolvaneAudioRenderer>(*Audio, Platform);
	Data->Context = Context.Get();
	Stt->Context = Context.Get();
	Video->Context = Context.Get();

	// The moves empty the locals, so every Get() above has to come before them.
	Guardian->Context = std::move(Context);
	Guardian->Room = std::move(Room);
	Guardian->Analytics = std::move(Analytics);
	Guardian->Audio = std::move(Audio);
	Guardian->Data = std::move(Data);
	Guardian->Stt = std::move(Stt);
	Guardian->Video = std::move(Video);
	// Inserted last and still under the write lock, so a thread in FindRoom sees either no room or
	// one with its parts fully linked.
	Rooms.Put(RoomName, Guardian);
	return Guardian;
}
} // namespace Zelk::Farlink
