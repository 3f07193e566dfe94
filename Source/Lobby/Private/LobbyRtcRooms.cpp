// The lobbies' voice rooms on the lobby client's side: the room information a lobby document hands
// the local user, the room object made after a create or join and stopped, resumed and refreshed
// with its lobby, and the interface's four voice-room functions.
#include "Async/PostedCompletions.h"
#include "ConnectClient.h"
#include "JsonWebToken.h"
#include "Lobby/LobbyClient.h"
#include "Lobby/LobbyRtcRoom.h"
#include "Logging/CoreLogChannels.h"
#include "HAL/Heap.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CallerBuffer.h"
#include "Misc/ResultCodeText.h"
#include "Platform/PlatformComponent.h"
#include "Platform/RTCClientInterface.h"
#include "String/CharConversion.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Only a warning bound: room names are short.
constexpr int32 RoomNameLimit = 1024;
// Tokens that live less than about 338 seconds end up at this floor, since (338 - 5) * 0.9 is just
// under 300. It keeps a short-lived token from setting off a lobby read every few seconds.
constexpr double MinimumTokenLifetimeSeconds = 300.0;
} // namespace

// Stores the information only after every check has passed, so a false return leaves the record's
// earlier room information as it was. RefreshRtcToken counts on that: after a failure it moves the
// refresh time of the old information instead of losing it.
bool SetRtcRoomInfoFromDocument(FLobbyDetails& Record, const Lobby::Schema::FLobbyRoomInfo& Room, double Now)
{
	const FString& LobbyId = Record.GetLobbyId();
	const FString UserText = AbbreviateProductUserId(Record.GetLocalUserId());
	// Points into Room's participant list and not at a copy, so it is good only while Room lives.
	const FString* Token = nullptr;
	bool bHardMuted = false;
	for (const Lobby::Schema::FLobbyRoomParticipant& Participant : Room.Participants)
	{
		// An entry without a token is passed over even when it names the local user, so a later
		// entry for the same user can still match. The first match ends the search, and the mute
		// comes from that same entry.
		if (Participant.Token.HasValue() && ProductUserIdFromString(Participant.Puid) == Record.GetLocalUserId())
		{
			Token = &Participant.Token.Get();
			bHardMuted = Participant.bHardMuted;
			break;
		}
	}
	if (!Token)
	{
		QNV_LOG(LogQNVLobby, Warning, u"Lobby RTC Room info missing Token for local player. LobbyId=[%s] LocalUserId=[%s]", *LobbyId, *UserText);
		return false;
	}
	// RoomId is optional, so its presence is tested before Get. The three answers are kept apart
	// to let the warning show which piece was absent.
	const bool bRoomName = Room.RoomId.HasValue() && !Room.RoomId.Get().IsEmpty();
	const bool bToken = !Token->IsEmpty();
	const bool bBaseUrl = !Room.ClientBaseUrl.IsEmpty();
	if (!bRoomName || !bToken || !bBaseUrl)
	{
		QNV_LOG(LogQNVLobby, Warning, u"Lobby RTC Room info missing key information. LobbyId=[%s] LocalUserId=[%s] RoomName=[%d] Token=[%d] BaseUrl=[%d]",
			*LobbyId, *UserText, bRoomName ? 1 : 0, bToken ? 1 : 0, bBaseUrl ? 1 : 0);
		return false;
	}
	const FString& RoomName = Room.RoomId.Get();
	// The signature is not checked: the token's times only schedule its refresh, and the media
	// service that receives it judges it.
	const TMaybe<FJsonWebToken> Parsed = FJsonWebToken::Create(FStringView(*Token));
	if (!Parsed.HasValue())
	{
		QNV_LOG(LogQNVLobby, Warning, u"Lobby RTC Room info Token did not validate correctly. LobbyId=[%s] LocalUserId=[%s] RoomName[%s]", *LobbyId,
			*UserText, *RoomName);
		return false;
	}
	// Both start at zero so that the warning below prints defined numbers when a claim is absent.
	double IssuedAt = 0.0;
	double Expiration = 0.0;
	const bool bIssuedAt = Parsed.Get().GetIssuedAt(IssuedAt);
	const bool bExpiration = Parsed.Get().GetExpiration(Expiration);
	// Written as a negated comparison so that a NaN time is refused along with an expiry equal to
	// or before the issue time.
	if (!bIssuedAt || !bExpiration || !(Expiration > IssuedAt))
	{
		QNV_LOG(LogQNVLobby, Warning,
			u"Lobby RTC Room info expiration information invalid. LobbyId=[%s] LocalUserId=[%s] RoomName[%s] IssueTime=[%f] ExpirationTime=[%f]",
			*LobbyId, *UserText, *RoomName, IssuedAt, Expiration);
		return false;
	}
	// Only the difference of the token's two times is used, then added to the local Now, so a
	// clock that disagrees with the issuer's does not shift the refresh. A token issued at 1000
	// and expiring at 4600 gives (3600 - 5) * 0.9 = 3235.5 seconds, which leaves about six minutes
	// to fetch the next one.
	const double Lifetime = std::max((Expiration - IssuedAt - 5.0) * 0.9, MinimumTokenLifetimeSeconds);
	QNV_LOG(LogQNVLobby, Verbose, u"Lobby RTC Room info successfully set. LobbyId=[%s] LocalUserId=[%s] RoomName=[%s] TokenLifetimeSeconds=[%llu]",
		*LobbyId, *UserText, *RoomName, static_cast<unsigned long long>(Lifetime));
	Record.SetRtcRoomInfo(FLobbyRtcRoomInfo{RoomName, *Token, Room.ClientBaseUrl, Now + Lifetime, bHardMuted});
	// Every document states the mute anew, a read or a token refresh as much as a join.
	if (const TStrongPtr<FLobbyRtcRoom>& Existing = Record.GetRtcRoom())
	{
		Existing->SetHardMuted(bHardMuted);
	}
	return true;
}

// Expects SetRtcRoomInfoFromDocument to have run on the record, whose information decides whether
// there is a room to join. After a join (bCreate false) missing information is an error; after a
// create it is one only if the room was asked for. bRoomAsked is not read for a join.
void FLobbyClient::StartLobbyRtcRoom(const TStrongPtr<FLobbyDetails>& Record, const FLobbyRtcLocalOptions& Options, bool bRoomAsked, bool bCreate)
{
	if (!Record->GetSettings().bAllowConferenceRoom)
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// The platform is tested first because RTCClientOf needs it dereferenced. The result stays
	// false both when the platform has gone and when it has no voice client.
	const bool bRtcEnabled = Pinned && RTCClientOf(*Pinned);
	const FString& LobbyId = Record->GetLobbyId();
	const FString UserText = AbbreviateProductUserId(Record->GetLocalUserId());
	const TMaybe<FLobbyRtcRoomInfo>& Info = Record->GetRtcRoomInfo();
	// A copy, because the branch for a room nobody asked for replaces the options.
	FLobbyRtcLocalOptions RoomOptions = Options;
	if (!bCreate)
	{
		if (!Info.HasValue())
		{
			QNV_LOG(LogQNVLobby, Error, u"RTC Room was enabled but room information was missing! LobbyId=[%s] LocalUserId=[%s]", *LobbyId, *UserText);
			return;
		}
		if (!bRtcEnabled)
		{
			QNV_LOG(LogQNVLobby, Error,
				u"Joined lobby has an associated RTC room, but RTC is currently disabled! LobbyId=[%s] LocalUserId=[%s] RoomName=[%s]", *LobbyId,
				*UserText, *Info.Get().RoomName);
			return;
		}
		QNV_LOG(LogQNVLobby, Log, u"Joined lobby has an associated RTC Room. RoomName=[%s]", *Info.Get().RoomName);
	}
	else if (bRoomAsked)
	{
		if (!Info.HasValue())
		{
			QNV_LOG(LogQNVLobby, Error, u"Requested RTC Room but room information was missing! LobbyId=[%s] LocalUserId=[%s]", *LobbyId, *UserText);
			return;
		}
		if (!bRtcEnabled)
		{
			QNV_LOG(LogQNVLobby, Error,
				u"Created lobby has an associated RTC room, but RTC is currently disabled! LobbyId=[%s] LocalUserId=[%s] RoomName=[%s]", *LobbyId,
				*UserText, *Info.Get().RoomName);
			return;
		}
		QNV_LOG(LogQNVLobby, Log, u"Created lobby has an associated RTC Room. LobbyId=[%s] LocalUserId=[%s] RoomName=[%s]", *LobbyId, *UserText,
			*Info.Get().RoomName);
	}
	else
	{
		// No room asked for and none given is the ordinary create, so it ends without a log line.
		if (!Info.HasValue())
		{
			return;
		}
		QNV_LOG(LogQNVLobby, Error, u"Created lobby has an associated RTC room that was not requested! LobbyId=[%s] LocalUserId=[%s] RoomName=[%s]",
			*LobbyId, *UserText, *Info.Get().RoomName);
		if (!bRtcEnabled)
		{
			return;
		}
		// The caller did not ask for this room, so whatever options came along are not applied to
		// it; it is joined with the defaults.
		RoomOptions = FLobbyRtcLocalOptions();
	}
	// The room keeps the callback made below, so the callback holds the client weakly and cannot
	// prolong its life. The lobby id is copied as well, since LobbyId is a reference into the
	// record and the callback may run after the record is gone.
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	const QNV_ProductUserId LocalUserId = Record->GetLocalUserId();
	const FString Id = LobbyId;
	TStrongPtr<FLobbyRtcRoom> Room = FLobbyRtcRoom::Create(Pinned, LocalUserId, Info.Get().RoomName, Info.Get().Token, Info.Get().ClientBaseUrl,
		RoomOptions, [Weak, LocalUserId, Id](bool bConnected, QNV_EResult Result) {
			if (const TStrongPtr<FLobbyClient> Client = Weak.Acquire())
			{
				Client->PostRtcRoomConnectionChanged(Id, LocalUserId, bConnected, Result);
			}
		});
	// A record holds one room at a time. The earlier one is told to leave while the record still
	// has it; replacing it first would lose the pointer through which it is stopped.
	if (const TStrongPtr<FLobbyRtcRoom> Earlier = Record->GetRtcRoom())
	{
		Earlier->Leave(QNV_Success);
	}
	Record->SetRtcRoom(Room);
	// A member muted before it joined starts silent: its first sending status is already the mute.
	Room->SetHardMuted(Info.Get().bHardMuted);
	// Joining comes last: the record already points to this room, so IsRTCRoomConnected and a
	// token refresh reach the room that is connecting and not its predecessor.
	Room->Join();
}

// Moves the room's report onto the platform's callback queue, so subscribers run from there and
// not from inside the room's own code. The report is dropped if the platform is gone now or the
// client is gone by the time the queue runs it.
void FLobbyClient::PostRtcRoomConnectionChanged(const FString& LobbyId, QNV_ProductUserId LocalUserId, bool bConnected, QNV_EResult Result)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	PostToCallbackQueue(*Pinned, TCallable<void()>([Weak, LobbyId, LocalUserId, bConnected, Result] {
		const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
		if (!Client)
		{
			return;
		}
		// This text is allocated for the one broadcast and freed right after it, so a subscriber
		// that wants to keep the lobby id has to copy it. ClientData stays null here; the wrapper
		// made in AddNotifyRTCRoomConnectionChanged fills it in for each subscriber.
		char* Id = ToUtf8CString(LobbyId);
		QNV_Lobby_RTCRoomConnectionChangedCallbackInfo Info{};
		Info.LobbyId = Id;
		Info.LocalUserId = LocalUserId;
		Info.bIsConnected = bConnected ? QNV_TRUE : QNV_FALSE;
		Info.DisconnectReason = Result;
		// The registry calls a copy of its subscribers: they may subscribe or unsubscribe meanwhile.
		Client->RTCRoomConnectionChangedNotifications.Broadcast(&Info);
		FHeap::Free(Id);
	}));
}

// Leaves the room but keeps the object on the record, so that ResumeLobbyRtcRoom can join again
// with it. Use DropLobbyRtcRoom when the lobby itself is finished with.
void FLobbyClient::StopLobbyRtcRoom(FLobbyDetails& Record)
{
	if (const TStrongPtr<FLobbyRtcRoom> Room = Record.GetRtcRoom())
	{
		Room->Leave(QNV_Success);
	}
}

void FLobbyClient::DropLobbyRtcRoom(FLobbyDetails& Record)
{
	// Has to come before the pointer is cleared, because the stop finds the room through the
	// record.
	StopLobbyRtcRoom(Record);
	// A details handle may keep the record: the room (and its internally managed name) goes now,
	// or once the voice-room client answered the leave.
	Record.SetRtcRoom(TStrongPtr<FLobbyRtcRoom>());
}

// Serves both a room that was stopped and one whose token was just renewed. A connected room only
// receives the new credentials; a disconnected one is joined again as well.
void FLobbyClient::ResumeLobbyRtcRoom(FLobbyDetails& Record)
{
	const TStrongPtr<FLobbyRtcRoom> Room = Record.GetRtcRoom();
	if (!Room)
	{
		return;
	}
	// The credentials are handed over before the join, so that a rejoin goes out with the newest
	// token and not the one the room was made with.
	if (Record.GetRtcRoomInfo().HasValue())
	{
		Room->UpdateCredentials(Record.GetRtcRoomInfo().Get().Token, Record.GetRtcRoomInfo().Get().ClientBaseUrl);
	}
	if (!Room->IsConnected())
	{
		Room->Join();
	}
}

// Reads the whole lobby again to get a new token. The answer goes through
// SetRtcRoomInfoFromDocument, which also sets the next refresh time, and ResumeLobbyRtcRoom then
// hands the token to the room.
void FLobbyClient::RefreshRtcToken(const TStrongPtr<FLobbyDetails>& Record)
{
	const QNV_ProductUserId LocalUserId = Record->GetLocalUserId();
	const FString LobbyId = Record->GetLobbyId();
	if (!Record->GetRtcRoom())
	{
		// Once per record: the condition holds on every later tick.
		if (!Record->bNoRtcRoomRefreshReported)
		{
			Record->bNoRtcRoomRefreshReported = true;
			QNV_LOG(LogQNVLobby, Error, u"Attempted to refresh RTC Token for a lobby with no RTC Room");
		}
		return;
	}
	// The second check runs only when the first one passes. Being throttled leaves RefreshAt alone
	// and counts no request, so the refresh stays due.
	if (!CheckThrottle(u"RefreshRTCToken", false) || !CheckThrottle(u"RefreshRTCToken", true))
	{
		return;
	}
	QNV_LOG(LogQNVLobby, Log, u"Refreshing RTC Token for %s to lobby %s", *AbbreviateProductUserId(LocalUserId), *LobbyId);
	const TStrongPtr<FLobbyReadRequest> Request = MakeStrong<FLobbyReadRequest>();
	Request->LobbyId = LobbyId;
	if (Record->HasLock())
	{
		Request->Lock = Record->GetLock().Get();
	}
	// Counted before sending and taken back in the completion, which therefore has to lower it
	// before any of its later early returns.
	++Record->GetKeepAlive().RequestsInFlight;
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	// Captures ids and not the record, so a pending read does not keep alive a lobby the user has
	// left. The record is looked up again when the answer arrives.
	SendRequest(LocalUserId, Request, [Weak, LocalUserId, LobbyId](const FLobbyResponseOrResult& Outcome) {
		const FString UserText = AbbreviateProductUserId(LocalUserId);
		const TStrongPtr<FLobbyClient> Client = Weak.Acquire();
		if (!Client)
		{
			QNV_LOG(LogQNVLobby, Warning, u"RTC Room credential refresh failed; we went away. UserId=[%s] LobbyId=[%s]", *UserText, *LobbyId);
			return;
		}
		const TStrongPtr<FLobbyDetails> Found = Client->FindLobby(LocalUserId, LobbyId);
		if (!Found)
		{
			QNV_LOG(LogQNVLobby, Warning, u"RTC Room credential refresh failed; the lobby went away. UserId=[%s] LobbyId=[%s]", *UserText, *LobbyId);
			return;
		}
		FLobbyKeepAlive& KeepAlive = Found->GetKeepAlive();
		// The record found may be a newer one than the request was counted on, if the user left
		// and came back meanwhile. Its count may be 0, and the bound keeps 0 - 1 from becoming -1.
		KeepAlive.RequestsInFlight = std::max(KeepAlive.RequestsInFlight - 1, 0);
		const double Now = Client->GetCurrentTime();
		// A failed refresh is tried again after the recovery wait, not on the next idle tick.
		const auto Postpone = [&Found, &KeepAlive, Now] {
			// The refresh time is part of the room information, so without that there is nothing
			// to move.
			if (Found->GetRtcRoomInfo().HasValue())
			{
				Found->GetRtcRoomInfo().Get().RefreshAt = Now + KeepAlive.RecoveryWaitTimeSecs;
			}
		};
		const QNV_EResult Result = ResultOf(Outcome);
		if (Result != QNV_Success)
		{
			QNV_LOG(LogQNVLobby, Warning, u"RTC Room credential refresh failed. UserId=[%s] LobbyId=[%s] ResultCode=[%s]", *UserText, *LobbyId,
				*ResultCodeToString(Result));
			Postpone();
			return;
		}
		// Success was established above, so the response alternative is the one held. The cast
		// relies on the request being an FLobbyReadRequest; sending another kind of request means
		// changing it too.
		const FLobbyInfoResponse& Reply = static_cast<const FLobbyInfoResponse&>(**Outcome.GetIf<0>());
		if (!Reply.Document.Room.HasValue())
		{
			QNV_LOG(LogQNVLobby, Warning, u"Missing RTC Room information in RTC Room credential refresh. UserId=[%s] LobbyId=[%s]", *UserText,
				*LobbyId);
			Postpone();
			return;
		}
		if (!SetRtcRoomInfoFromDocument(*Found, Reply.Document.Room.Get(), Now))
		{
			Postpone();
			return;
		}
		QNV_LOG(LogQNVLobby, Log,
			u"Successfully refreshed RTC Room information for lobby. UserId=[%s] LobbyId=[%s] NewSecondsTillExpiration=[%lld]", *UserText, *LobbyId,
			static_cast<long long>(Found->GetRtcRoomInfo().Get().RefreshAt - Now));
		// Besides passing on the token this rejoins a room that had lost its connection.
		Client->ResumeLobbyRtcRoom(*Found);
	});
}

// Once both output pointers are known to be good, each refusal sets the length to 0. The refusals
// before that point leave the caller's length untouched.
QNV_EResult FLobbyClient::GetRTCRoomName(const QNV_Lobby_GetRTCRoomNameOptions& Options, char* OutBuffer, int32* InOutBufferLength)
{
	constexpr const TCHAR* Function = u"QNV_Lobby_GetRTCRoomName";
	if (!CheckApiVersion(Function, Options.ApiVersion, QNV_LOBBY_GETRTCROOMNAME_API_LATEST))
	{
		return QNV_IncompatibleVersion;
	}
	if (!OutBuffer)
	{
		QNV_LOG(LogQNVLobby, Warning, u"Invalid OutBuffer");
		RecordInvalidUsage(Function);
		return QNV_InvalidParameters;
	}
	if (!InOutBufferLength)
	{
		QNV_LOG(LogQNVLobby, Warning, u"Invalid InOutBufferLength");
		RecordInvalidUsage(Function);
		return QNV_InvalidParameters;
	}
	if (const QNV_EResult Login = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); Login != QNV_Success)
	{
		*InOutBufferLength = 0;
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_GetRTCRoomNameOptions.LocalUserId reason: is not a valid Product User ID, Result: %s",
			*ResultCodeToString(Login));
		RecordInvalidUsage(Function);
		return Login;
	}
	const TStrongPtr<FLobbyDetails> Record = FindLobby(Options.LocalUserId, Utf8ToFString(Options.LobbyId));
	if (!Record)
	{
		*InOutBufferLength = 0;
		RecordInvalidUsage(Function);
		return QNV_NotFound;
	}
	// Asks for the room information and not for a room object, unlike IsRTCRoomConnected. The name
	// can thus be read even where StartLobbyRtcRoom made no room because voice is disabled on this
	// client.
	if (!Record->GetSettings().bAllowConferenceRoom || !Record->GetRtcRoomInfo().HasValue())
	{
		*InOutBufferLength = 0;
		RecordInvalidUsage(Function);
		return QNV_Disabled;
	}
	const QNV_EResult Result = CopyStringToCallerBuffer(Record->GetRtcRoomInfo().Get().RoomName, OutBuffer, InOutBufferLength, RoomNameLimit);
	RecordUsage(Function, Result);
	return Result;
}

// The output is set to false as soon as the pointer is checked, so each later refusal leaves a
// defined answer behind.
QNV_EResult FLobbyClient::IsRTCRoomConnected(const QNV_Lobby_IsRTCRoomConnectedOptions& Options, QNV_Bool* bOutIsConnected)
{
	constexpr const TCHAR* Function = u"QNV_Lobby_IsRTCRoomConnected";
	if (!CheckApiVersion(Function, Options.ApiVersion, QNV_LOBBY_ISRTCROOMCONNECTED_API_LATEST))
	{
		return QNV_IncompatibleVersion;
	}
	if (!bOutIsConnected)
	{
		RecordInvalidUsage(Function);
		return QNV_InvalidParameters;
	}
	*bOutIsConnected = QNV_FALSE;
	if (const QNV_EResult Login = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); Login != QNV_Success)
	{
		QNV_LOG(LogQNVLobby, Error,
			u"Invalid parameter QNV_Lobby_IsRTCRoomConnectedOptions.LocalUserId reason: is not a valid Product User ID, Result: %s",
			*ResultCodeToString(Login));
		RecordInvalidUsage(Function);
		return Login;
	}
	const FString LobbyId = Utf8ToFString(Options.LobbyId);
	const FString UserText = AbbreviateProductUserId(Options.LocalUserId);
	const TStrongPtr<FLobbyDetails> Record = FindLobby(Options.LocalUserId, LobbyId);
	if (!Record)
	{
		QNV_LOG(LogQNVLobby, Warning,
			u"Unable to get RTC Room connection status for a lobby you not currently a member of. LobbyId=[%s] LocalUserId=[%s]", *LobbyId,
			*UserText);
		RecordInvalidUsage(Function);
		return QNV_NotFound;
	}
	// Here the room object itself is needed, because only it knows whether it is connected.
	if (!Record->GetSettings().bAllowConferenceRoom || !Record->GetRtcRoom())
	{
		QNV_LOG(LogQNVLobby, Warning,
			u"Unable to get RTC Room connection status for a lobby that does not have an RTC Room. LobbyId=[%s] LocalUserId=[%s]", *LobbyId,
			*UserText);
		RecordInvalidUsage(Function);
		return QNV_Disabled;
	}
	*bOutIsConnected = Record->GetRtcRoom()->IsConnected() ? QNV_TRUE : QNV_FALSE;
	RecordUsage(Function, QNV_Success);
	return QNV_Success;
}

// Returns the subscription's id, or 0 when nothing was registered. From version 2 on a subscriber
// hears about all of the client's lobbies; version 1 is tied to one lobby and one local user.
uint64 FLobbyClient::AddNotifyRTCRoomConnectionChanged(
	const QNV_Lobby_AddNotifyRTCRoomConnectionChangedOptions& Options, void* ClientData, QNV_Lobby_OnRTCRoomConnectionChangedCallback Notification)
{
	if (!CheckApiVersion(u"QNV_Lobby_AddNotifyRTCRoomConnectionChanged", Options.ApiVersion, QNV_LOBBY_ADDNOTIFYRTCROOMCONNECTIONCHANGED_API_LATEST))
	{
		return 0;
	}
	// One info structure is shared by all subscribers of a broadcast, so each gets its own copy to
	// carry its own ClientData.
	const auto Deliver = [ClientData, Notification](const QNV_Lobby_RTCRoomConnectionChangedCallbackInfo* Info) {
		QNV_Lobby_RTCRoomConnectionChangedCallbackInfo Copy = *Info;
		Copy.ClientData = ClientData;
		Notification(&Copy);
	};
	if (Options.ApiVersion >= 2)
	{
		return RTCRoomConnectionChangedNotifications.Add(Deliver);
	}
	const FString LobbyId = Utf8ToFString(Options.LobbyId);
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	if (ValidateLoggedInProductUser(GetPlatform(), LocalUserId) != QNV_Success || LobbyId.IsEmpty())
	{
		return 0;
	}
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	// A version 1 subscriber must come after the room was made; before that it gets 0 and has to
	// try again.
	if (!Record || !Record->GetSettings().bAllowConferenceRoom || !Record->GetRtcRoom())
	{
		return 0;
	}
	// Matches by ids and not by room object, so the subscription goes on working when
	// StartLobbyRtcRoom puts a new room on the lobby's record.
	return RTCRoomConnectionChangedNotifications.Add([Deliver, LobbyId, LocalUserId](const QNV_Lobby_RTCRoomConnectionChangedCallbackInfo* Info) {
		// FString equality ignores ASCII case.
		if (Info->LocalUserId == LocalUserId && Utf8ToFString(Info->LobbyId) == LobbyId)
		{
			Deliver(Info);
		}
	});
}
} // namespace Zelk::Farlink
