/*
 * Keeps the client's local picture of sessions: named sessions in a list, received invites by user
 * and invite id, and session details by user and UI event id. Init sets the weak self reference
 * that later callbacks lock before they touch the client, so it has to run before logins are
 * reported. A login binds a message handler for the user, which feeds HandleInviteMessage; a
 * logout asks messaging to unbind it and drops the user's invites and UI event entries. The
 * AddNotify methods wrap C callbacks in lambdas, which the Notify methods then reach by broadcast.
 */
#include "Sessions/SessionsClient.h"

#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/InvitePayload.h"
#include "Misc/ConfigCache.h"
#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "Platform/PlatformInterface.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// A status that is neither of these two values, such as 1, passes through
// OnConnectLoginStatusChanged without effect.
constexpr QNV_ELoginStatusValue LoggedOut = 0;
constexpr QNV_ELoginStatusValue LoggedIn = 2;

// A UTF-8 copy of a text for the length of a callback.
class FScopedUtf8
{
public:
	explicit FScopedUtf8(const FString& Text)
		: Bytes(ToUtf8CString(Text))
	{
	}
	// The converted text is a heap block owned by this object, so a pointer from Get is dead once
	// the object leaves scope.
	~FScopedUtf8() { FHeap::Free(Bytes); }
	// A copy would share Bytes, and the two destructors would free the same block twice.
	FScopedUtf8(const FScopedUtf8&) = delete;
	FScopedUtf8& operator=(const FScopedUtf8&) = delete;
	// Falls back to an empty string when there is no block, so callback records built from it do
	// not carry a null text.
	const char* Get() const { return Bytes ? reinterpret_cast<const char*>(Bytes) : ""; }

private:
	UTF8CHAR* Bytes;
};

// Returns a raw pointer that is good only while the caller keeps Pin, which holds the strong
// reference. The result is null without a platform, without a messaging component, or when the
// component is of another type.
FMessagingComponent* MessagingOf(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Pin)
{
	Pin = Platform ? Platform->GetConnectMessaging() : TStrongPtr<IComponent>();
	return dynamic_cast<FMessagingComponent*>(Pin.Get());
}

// An empty name matches nothing but another empty name.
bool NamesMatch(const FString& A, const FString& B)
{
	if (A.IsEmpty() || B.IsEmpty())
	{
		return A.IsEmpty() && B.IsEmpty();
	}
	// FString's equality folds ASCII letters only.
	return A.Len() == B.Len() && A == B;
}
} // namespace

FSessionsClient::FSessionsClient()
{
	AddService(u"Sessions", u"Sessions");
}

FSessionsClient::~FSessionsClient() = default;

bool FSessionsClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FSessionsClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	// Shares ownership with the component's own strong pointer while pointing at this class.
	// Lambdas copy SelfWeak when they are made, so one made before this line would hold an empty
	// reference and silently do nothing.
	SelfWeak = TWeakRef<FSessionsClient>(TStrongPtr<FSessionsClient>(Shared, this));
	LoadConfig();
	ReadStartupInvite();
	return true;
}

// Init has no user at hand, so a complete invite waits in PendingStartupInvite until a login
// passes its user id to ResolveStartupInvite.
void FSessionsClient::ReadStartupInvite()
{
	FSessionCommandlineInvite Invite;
	if (!ReadStartupInviteParameters(LogQNVSessions, Invite))
	{
		return;
	}
	if (Invite.IsValid())
	{
		PendingStartupInvite = std::move(Invite);
		QNV_LOG(LogQNVSessions, Verbose, u"Pending session invite found");
	}
	else if (IsSessionInviteType(Invite.Type))
	{
		// Reached only for an incomplete invite of the session type; an invite of another type is
		// passed over without a log line.
		QNV_LOG(LogQNVSessions, Warning, u"Invite payload incomplete");
	}
}

void FSessionsClient::LoadConfig()
{
	if (!GConfig)
	{
		return;
	}
	// Read into a local, so a missing key leaves HeartbeatIntervalSecs at the value it already
	// had.
	int32 Read = 0;
	if (GConfig->GetInt(ComponentName, u"HeartbeatIntervalSecs", Read))
	{
		HeartbeatIntervalSecs = Read;
	}
}

void FSessionsClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FSessionsClient::Shutdown");
	SessionInviteAcceptedNotifications.RemoveAll();
	PendingStartupInvite.Unset();
}

double FSessionsClient::GetCurrentTime() const
{
	// A Clock that has been set replaces the monotonic clock.
	return Clock ? Clock() : MonotonicSeconds();
}

void FSessionsClient::OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current)
{
	(void)Previous;
	if (Current == LoggedIn)
	{
		// Comes before the messaging lookup, because the early return below would otherwise leave
		// the startup invite unresolved.
		ResolveStartupInvite(UserId);
		TStrongPtr<IComponent> Pin;
		FMessagingComponent* Messaging = MessagingOf(GetPlatform(), Pin);
		if (!Messaging)
		{
			QNV_LOG(LogQNVSessions, Warning, u"Session Invite has no messaging component to use.");
			return;
		}
		// Messaging holds on to this handler, so it captures a weak reference; a strong one would
		// keep the client alive for as long as the handler stays bound.
		const uint64 Id = Messaging->AddMessageHandler(UserId, FString(InviteMessageType), [Weak = SelfWeak](const FMessagingMessage& Message) {
			// Tested first so that the two ids are not abbreviated when Verbose is off.
			if (LogQNVSessions.Allows(EVerbosity::Verbose))
			{
				QNV_LOG(LogQNVSessions, Verbose, u"Session Invite Received To: %s From: %s",
					*AbbreviateProductUserId(static_cast<QNV_ProductUserId>(Message.ToId)),
					*AbbreviateProductUserId(static_cast<QNV_ProductUserId>(Message.FromId)));
			}
			if (const TStrongPtr<FSessionsClient> Self = Weak.Acquire())
			{
				Self->HandleInviteMessage(Message);
			}
		});
		// An id of 0 means no handler was added, so nothing is stored for logout to unbind.
		if (Id != 0)
		{
			InviteHandlerIds.Put(UserId, Id);
		}
	}
	else if (Current == LoggedOut)
	{
		// Logout leaves the named sessions in place and takes just this user's presence mark off
		// them, after which GetPresenceSession finds none for the user.
		for (const TStrongPtr<FActiveSessionDetails>& Record : NamedSessions)
		{
			Record->PresenceUsers.Remove(UserId);
		}
		if (uint64* Stored = InviteHandlerIds.Find(UserId))
		{
			TStrongPtr<IComponent> Pin;
			FMessagingComponent* Messaging = MessagingOf(GetPlatform(), Pin);
			if (!Messaging)
			{
				QNV_LOG(LogQNVSessions, Warning, u"Session Invite has no messaging component to use.");
			}
			else if (!Messaging->RemoveMessageHandler(Stored))
			{
				QNV_LOG(LogQNVSessions, Warning, u"Session Invite Notification not unbound after log-out.");
			}
		}
		// Runs even when unbinding failed, so a later login of the same user does not start with
		// these entries. Pointers got from FindInvite for this user end here.
		ReceivedInvites.Remove(UserId);
		UiEventSessions.Remove(UserId);
	}
}

// ---- The local model ----

TStrongPtr<FActiveSessionDetails> FSessionsClient::MakeNamedSession(const FString& SessionName) const
{
	// The lambda holds Clock by value and not the client, so the record can go on reading time
	// after the client is gone. A Clock set later does not reach records already made.
	return MakeStrong<FActiveSessionDetails>(TWeakRef<IPlatformInterface>(GetPlatform()), SessionName,
		static_cast<double>(HeartbeatIntervalSecs), FSessionClock([Read = Clock] { return Read ? Read() : MonotonicSeconds(); }));
}

// Returns a strong reference, so the record outlives its removal from the list for as long as the
// caller holds it; the pointer is empty when no name matches.
TStrongPtr<FActiveSessionDetails> FSessionsClient::FindNamedSession(const FString& SessionName) const
{
	for (const TStrongPtr<FActiveSessionDetails>& Record : NamedSessions)
	{
		if (NamesMatch(Record->SessionName, SessionName))
		{
			return Record;
		}
	}
	return TStrongPtr<FActiveSessionDetails>();
}

void FSessionsClient::RemoveNamedSession(const FString& SessionName)
{
	for (int32 Index = 0; Index < NamedSessions.Num(); ++Index)
	{
		if (NamesMatch(NamedSessions[Index]->SessionName, SessionName))
		{
			// Keeps the record alive through the publish and the RemoveAt, including a SessionName
			// argument that refers into the record itself.
			const TStrongPtr<FActiveSessionDetails> Record = NamedSessions[Index];
			PublishSessionPresence(*Record, true);
			NamedSessions.RemoveAt(Index);
			// Stops at the first match, as RemoveAt has shifted the entries this loop was walking.
			return;
		}
	}
}

// If several sessions carry the user's presence mark, the earliest in the list wins.
TStrongPtr<FActiveSessionDetails> FSessionsClient::GetPresenceSession(QNV_ProductUserId LocalUserId) const
{
	for (const TStrongPtr<FActiveSessionDetails>& Record : NamedSessions)
	{
		if (Record->PresenceUsers.Contains(LocalUserId))
		{
			return Record;
		}
	}
	return TStrongPtr<FActiveSessionDetails>();
}

void FSessionsClient::StoreInvite(const FSessionInvite& Invite)
{
	// Filed by recipient first and invite id second, the order in which FindInvite looks them up.
	ReceivedInvites.GetOrInsert(Invite.Recipient)->Put(Invite.InviteId, Invite);
}

// The pointer leads into the stored map, so do not keep it across a change to ReceivedInvites.
const FSessionInvite* FSessionsClient::FindInvite(QNV_ProductUserId LocalUserId, const FString& InviteId) const
{
	const THashMap<FString, FSessionInvite>* Invites = ReceivedInvites.Find(LocalUserId);
	return Invites ? Invites->Find(InviteId) : nullptr;
}

// Serves callers that have an invite id but no user, so it searches the invites of all users.
const FSessionInvite* FSessionsClient::FindInviteById(const FString& InviteId) const
{
	for (const auto& Entry : ReceivedInvites)
	{
		if (const FSessionInvite* Found = Entry.Value.Find(InviteId))
		{
			return Found;
		}
	}
	return nullptr;
}

// Walks the user's invites, since they are keyed by id and not by sender. With several from one
// sender, the map's iteration order picks the result.
const FSessionInvite* FSessionsClient::FindInviteFromSender(QNV_ProductUserId LocalUserId, QNV_ProductUserId Sender) const
{
	const THashMap<FString, FSessionInvite>* Invites = ReceivedInvites.Find(LocalUserId);
	if (!Invites)
	{
		return nullptr;
	}
	for (const auto& Entry : *Invites)
	{
		if (Entry.Value.Sender == Sender)
		{
			return &Entry.Value;
		}
	}
	return nullptr;
}

void FSessionsClient::StoreUiEventSession(QNV_ProductUserId LocalUserId, uint64 UiEventId, TStrongPtr<FSessionDetails> Details)
{
	UiEventSessions.GetOrInsert(LocalUserId)->Put(UiEventId, std::move(Details));
}

// Hands out the stored object itself with a strong reference, so it stays usable after
// RemoveUiEvent or a logout drops the entry.
TStrongPtr<FSessionDetails> FSessionsClient::FindSessionByUiEventId(uint64 UiEventId) const
{
	for (const auto& Entry : UiEventSessions)
	{
		if (const TStrongPtr<FSessionDetails>* Found = Entry.Value.Find(UiEventId))
		{
			return *Found;
		}
	}
	return TStrongPtr<FSessionDetails>();
}

// No user is given, so the id is removed from every user's map.
void FSessionsClient::RemoveUiEvent(uint64 UiEventId)
{
	for (auto& Entry : UiEventSessions)
	{
		Entry.Value.Remove(UiEventId);
	}
}

// ---- Notifications ----

uint64 FSessionsClient::AddNotifySessionInviteReceived(const QNV_Sessions_AddNotifySessionInviteReceivedOptions& Options, void* ClientData,
	QNV_Sessions_OnSessionInviteReceivedCallback Notification)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_AddNotifySessionInviteReceived";
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_ADDNOTIFYSESSIONINVITERECEIVED_API_LATEST))
	{
		RecordInvalidUsage(Api);
		return 0;
	}
	// Captures the two application values and not the client, so the wrapper has no lifetime tie
	// to it.
	return SessionInviteReceivedNotifications.Add(
		[ClientData, Notification](QNV_ProductUserId LocalUserId, QNV_ProductUserId TargetUserId, const FString& InviteId) {
			// Must stay in scope until Notification returns, because Info.InviteId points at its
			// bytes. An application that wants the id later has to copy it.
			const FScopedUtf8 Id(InviteId);
			QNV_Sessions_SessionInviteReceivedCallbackInfo Info{};
			Info.ClientData = ClientData;
			Info.LocalUserId = LocalUserId;
			Info.TargetUserId = TargetUserId;
			Info.InviteId = Id.Get();
			Notification(&Info);
		});
}

uint64 FSessionsClient::AddNotifySessionInviteAccepted(const QNV_Sessions_AddNotifySessionInviteAcceptedOptions& Options, void* ClientData,
	QNV_Sessions_OnSessionInviteAcceptedCallback Notification)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_AddNotifySessionInviteAccepted";
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_ADDNOTIFYSESSIONINVITEACCEPTED_API_LATEST))
	{
		RecordInvalidUsage(Api);
		return 0;
	}
	return SessionInviteAcceptedNotifications.Add([ClientData, Notification](QNV_ProductUserId LocalUserId, QNV_ProductUserId TargetUserId,
													  const FString& SessionId, const FString& InviteId) {
		// Both texts live until the callback returns, as Info borrows their bytes.
		const FScopedUtf8 Session(SessionId);
		const FScopedUtf8 Id(InviteId);
		QNV_Sessions_SessionInviteAcceptedCallbackInfo Info{};
		Info.ClientData = ClientData;
		Info.SessionId = Session.Get();
		Info.LocalUserId = LocalUserId;
		Info.TargetUserId = TargetUserId;
		Info.InviteId = Id.Get();
		Notification(&Info);
	});
}

uint64 FSessionsClient::AddNotifyJoinSessionAccepted(const QNV_Sessions_AddNotifyJoinSessionAcceptedOptions& Options, void* ClientData,
	QNV_Sessions_OnJoinSessionAcceptedCallback Notification)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_AddNotifyJoinSessionAccepted";
	if (!CheckApiVersion(Api, Options.ApiVersion, QNV_SESSIONS_ADDNOTIFYJOINSESSIONACCEPTED_API_LATEST))
	{
		RecordInvalidUsage(Api);
		return 0;
	}
	return JoinSessionAcceptedNotifications.Add([ClientData, Notification](QNV_ProductUserId LocalUserId, uint64 UiEventId) {
		QNV_Sessions_JoinSessionAcceptedCallbackInfo Info{};
		Info.ClientData = ClientData;
		Info.LocalUserId = LocalUserId;
		Info.UiEventId = UiEventId;
		Notification(&Info);
	});
}

void FSessionsClient::NotifyInviteReceived(QNV_ProductUserId LocalUserId, QNV_ProductUserId TargetUserId, const FString& InviteId)
{
	SessionInviteReceivedNotifications.Broadcast(LocalUserId, TargetUserId, InviteId);
}

void FSessionsClient::NotifyInviteAccepted(
	QNV_ProductUserId LocalUserId, QNV_ProductUserId TargetUserId, const FString& SessionId, const FString& InviteId)
{
	SessionInviteAcceptedNotifications.Broadcast(LocalUserId, TargetUserId, SessionId, InviteId);
}

void FSessionsClient::NotifyJoinAccepted(QNV_ProductUserId LocalUserId, uint64 UiEventId)
{
	JoinSessionAcceptedNotifications.Broadcast(LocalUserId, UiEventId);
}

// ---- Usage ----

void FSessionsClient::RecordInvalidUsage(const TCHAR* ApiName) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Sessions, FString(ComponentName), FString(ApiName), EApiUsageKind::InvalidUsage);
}

void FSessionsClient::RecordThrottled(const TCHAR* ApiName) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Sessions, FString(ComponentName), FString(ApiName), EApiUsageKind::Throttled);
}

void FSessionsClient::RecordUsage(const TCHAR* ApiName, QNV_EResult Result) const
{
	RecordApiUsageForResult(GetPlatform(), EApiUsageOwner::Sessions, FString(ComponentName), FString(ApiName), Result);
}

// Without a platform the answer is false, so CreateSessionModification then asks for a logged-in
// user.
bool FSessionsClient::IsServerPlatform() const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	return Pinned && Pinned->IsServer();
}

// The range handed on is 1 to Maximum, where callers pass the LATEST constant of their own API.
bool FSessionsClient::CheckApiVersion(const TCHAR* ApiName, int32 Version, int32 Maximum) const
{
	return AcceptApiVersion(LogQNVSessions, ApiName, Version, 1, Maximum);
}
} // namespace Zelk::Farlink
