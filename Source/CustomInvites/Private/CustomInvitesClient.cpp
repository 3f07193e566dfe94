/*
 * Keeps the custom invites of each local user: the one they have set to send, and those received,
 * held by receiver and then by sender. Received invites come from trusted messages while a user is
 * logged in, or from the launcher's variables, read at Init and held until the addressed user logs
 * in. An invite is stored before anyone is told of it, and the later steps, accepting, rejecting
 * and finalizing, look it up again by its two users and compare its id. Finalizing, rejecting or
 * logging out removes it.
 */
#include "CustomInvites/CustomInvitesClient.h"

#include "Async/PostedCompletions.h"
#include "ConnectClient.h"
#include "Logging/CoreLogChannels.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/GlobalId.h"
#include "Misc/TraceScope.h"
#include "Platform/InviteEvents.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformOptions.h"
#include "Platform/StartupParameter.h"
#include "Platform/SubscriptionBroker.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Only these two values are acted on; a status of 1 matches neither, and
// OnConnectLoginStatusChanged then does nothing.
constexpr QNV_ELoginStatusValue LoggedOut = 0;
constexpr QNV_ELoginStatusValue LoggedIn = 2;
// The handler takes every peer-to-peer type, untrusted frames included; it keeps trusted custom
// invites only.
constexpr const TCHAR* PeerToPeerMessageTypes = u"com.zelkgames.p2p.*";

constexpr const TCHAR* SetCustomInviteApi = u"QNV_CustomInvites_SetCustomInvite";
constexpr const TCHAR* AddNotifyReceivedApi = u"QNV_CustomInvites_AddNotifyCustomInviteReceived";
constexpr const TCHAR* AddNotifyAcceptedApi = u"QNV_CustomInvites_AddNotifyCustomInviteAccepted";
constexpr const TCHAR* AddNotifyRejectedApi = u"QNV_CustomInvites_AddNotifyCustomInviteRejected";
constexpr const TCHAR* FinalizeInviteApi = u"QNV_CustomInvites_FinalizeInvite";
constexpr const TCHAR* ParsingApi = u"CustomInviteParsing";

// The product-user messaging component, held while it is used; null without one.
TStrongPtr<IComponent> MessagingOf(const TStrongPtr<IPlatformInterface>& Platform)
{
	TStrongPtr<IComponent> Component = Platform ? Platform->GetConnectMessaging() : TStrongPtr<IComponent>();
	// The type is checked here so that AsMessaging can cast without a check; pass it only a
	// non-null pointer obtained from this function.
	return dynamic_cast<FMessagingComponent*>(Component.Get()) ? Component : TStrongPtr<IComponent>();
}

FMessagingComponent& AsMessaging(const TStrongPtr<IComponent>& Component)
{
	return static_cast<FMessagingComponent&>(*Component);
}

// A subscriber of one of the three lists: the info of TInfo built for each call, its texts valid
// while the function runs.
template <typename TInfo, typename TFunction>
FCustomInvitesClient::FInviteNotifications::FHandler MakeNotifier(void* ClientData, TFunction Function)
{
	// ClientData and the function are captured by value, as the subscription outlives the call
	// that made it. Both conversions are locals of each call, so a game that wants to keep the
	// texts has to copy them.
	return [ClientData, Function](QNV_ProductUserId LocalUserId, const FCustomInvite& Invite) {
		const FWideToUtf8 Id(*Invite.InviteId);
		const FWideToUtf8 Payload(*Invite.Payload);
		TInfo Info = {};
		Info.ClientData = ClientData;
		// The "target" the game sees is the invite's sender, which is also what FinalizeInvite
		// expects back as TargetUserId.
		Info.TargetUserId = Invite.SenderId;
		Info.LocalUserId = LocalUserId;
		Info.CustomInviteId = reinterpret_cast<const char*>(Id.Get());
		Info.Payload = reinterpret_cast<const char*>(Payload.Get());
		Function(&Info);
	};
}
} // namespace

FCustomInvitesClient::FCustomInvitesClient()
{
	AddService(FString(u"CustomInvites"), FString(u"CustomInvites"));
}

FCustomInvitesClient::~FCustomInvitesClient() = default;

bool FCustomInvitesClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FCustomInvitesClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	// Shares the component's ownership while pointing at this class. Posted callbacks and message
	// handlers capture SelfWeak, so it has to be set before any of them is created.
	SelfWeak = TWeakRef<FCustomInvitesClient>(TStrongPtr<FCustomInvitesClient>(Shared, this));
	ReadStartupInvite();
	return true;
}

void FCustomInvitesClient::ReadStartupInvite()
{
	const FString InviteId = ReadStartupParameter(InviteIdVariable);
	const FString From = ReadStartupParameter(InviteFromVariable);
	const FString To = ReadStartupParameter(InvitedUserVariable);
	const FString Payload = ReadStartupParameter(PayloadVariable);
	// All four variables must be present, otherwise the process counts as not started by an
	// invite, and no warning is logged. The value of InviteId is not used beyond this test: the id
	// that is kept comes from the payload document.
	if (InviteId.IsEmpty() || From.IsEmpty() || To.IsEmpty() || Payload.IsEmpty())
	{
		return;
	}
	FStartupInvite Startup;
	// Qualified because the member function of the same name hides the free one.
	switch (Zelk::Farlink::ReadStartupInvite(Payload, From, To, Startup))
	{
	case EStartupInviteRead::BadBase64:
		QNV_LOG(LogQNVCustomInvites, Warning, u"Failed to decode the startup invite payload");
		return;
	case EStartupInviteRead::BadDocument:
		QNV_LOG(LogQNVCustomInvites, Warning, u"Failed to process the startup invite payload");
		return;
	case EStartupInviteRead::Read:
		break;
	}
	if (Startup.IsValid())
	{
		// Only held here; OnConnectLoginStatusChanged delivers it once the user in To logs in.
		PendingStartupInvite = std::move(Startup);
		QNV_LOG(LogQNVCustomInvites, Verbose, u"Pending custom invite found");
	}
	else if (CustomInvitePayloadsEqual(Startup.Type, FString(CustomInviteMessageType)))
	{
		QNV_LOG(LogQNVCustomInvites, Warning, u"Custom Invite payload incomplete");
	}
}

void FCustomInvitesClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FCustomInvitesClient::Shutdown");
	ReceivedInvites.Clear();
	MessageHandlerIds.Clear();
	LocalInvites.Clear();
}

// There is no work per tick: login changes, incoming messages and API calls drive everything.
void FCustomInvitesClient::Tick(float)
{
	const FTraceScope Trace("Zelk::Farlink::FCustomInvitesClient::Tick");
}

void FCustomInvitesClient::OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current)
{
	(void)Previous;
	if (Current == LoggedIn)
	{
		// Only the addressee's login consumes the start-up invite. If it is addressed to P2 and P1
		// logs in first, it stays pending.
		if (PendingStartupInvite.HasValue() && PendingStartupInvite.Get().IsValid() && PendingStartupInvite.Get().To == UserId)
		{
			FStartupInvite& Startup = PendingStartupInvite.Get();
			// Moves out the Invite member only; From and To are still read on the next line, so
			// Unset must come after both.
			const TStrongPtr<FCustomInvite> Invite = MakeStrong<FCustomInvite>(std::move(Startup.Invite));
			StoreReceivedCustomInvite(Startup.To, Startup.From, Invite);
			PendingStartupInvite.Unset();
			if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
			{
				// The acceptance is posted, not announced from inside the login change.
				// OnCustomInviteAccepted looks the invite up again, so if it was finalized,
				// replaced by one with another id or dropped by a log-out in the meantime, no
				// acceptance is announced.
				PostToCallbackQueue(*Pinned, [Weak = SelfWeak, UserId, Invite]() {
					if (const TStrongPtr<FCustomInvitesClient> Self = Weak.Acquire())
					{
						Self->OnCustomInviteAccepted(UserId, Invite->SenderId, Invite->InviteId);
					}
				});
			}
		}
		const TStrongPtr<IComponent> Messaging = MessagingOf(GetPlatform());
		if (!Messaging)
		{
			QNV_LOG(LogQNVCustomInvites, Warning, u"Custom Invites has no messaging component to use.");
			return;
		}
		const uint64 Id = AsMessaging(Messaging).AddMessageHandler(UserId, FString(PeerToPeerMessageTypes),
			[Weak = SelfWeak](const FMessagingMessage& Message) {
				// Any client can SEND a peer-to-peer frame naming any "from"; only the service's own
				// relay marks a frame trusted, and only such a frame is an invite.
				if (!Message.bTrusted || !(Message.MessageType == CustomInviteMessageType))
				{
					return;
				}
				if (const TStrongPtr<FCustomInvitesClient> Self = Weak.Acquire())
				{
					Self->ProcessCustomInviteMessage(Message);
				}
			});
		// Zero stands for no handler, and storing it would make the log-out try to remove one that
		// was never added.
		if (Id != 0)
		{
			MessageHandlerIds.Put(UserId, Id);
		}
	}
	else if (Current == LoggedOut)
	{
		if (uint64* Id = MessageHandlerIds.Find(UserId))
		{
			const TStrongPtr<IComponent> Messaging = MessagingOf(GetPlatform());
			if (!Messaging)
			{
				QNV_LOG(LogQNVCustomInvites, Warning, u"Custom Invites has no messaging component to use (log-out).");
			}
			else if (!AsMessaging(Messaging).RemoveMessageHandler(Id))
			{
				QNV_LOG(LogQNVCustomInvites, Warning, u"Custom Invites Notification not unbound after log-out.");
			}
		}
		// Received invites end with the login, whether or not the handler could be removed. The
		// invite the user had set for sending is not touched.
		ReceivedInvites.Remove(UserId);
		PublishInvitesCleared(Platform, UserId);
	}
}

void FCustomInvitesClient::Record(const TCHAR* ApiName, EApiUsageKind Kind) const
{
	// The message handling counts under an owner of its own: its own window and route.
	const EApiUsageOwner Owner = FString(ApiName) == FString(ParsingApi) ? EApiUsageOwner::CustomInviteMessages : EApiUsageOwner::CustomInvites;
	RecordApiUsageWithPlatform(GetPlatform(), Owner, FString(ComponentName), FString(ApiName), Kind);
}

// VersionName goes to the log and ApiName to the usage record; they differ where a caller names
// its options struct. A refusal is already recorded here, so callers return without recording it
// again.
bool FCustomInvitesClient::CheckVersion(const TCHAR* VersionName, const TCHAR* ApiName, int32 Version) const
{
	if (Version == 1)
	{
		return true;
	}
	LogIncompatibleApiVersion(LogQNVCustomInvites, VersionName, Version, 1);
	Record(ApiName, EApiUsageKind::InvalidUsage);
	return false;
}

QNV_EResult FCustomInvitesClient::SetCustomInvite(const QNV_CustomInvites_SetCustomInviteOptions& Options)
{
	if (!CheckVersion(SetCustomInviteApi, SetCustomInviteApi, Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	// An empty payload passes, since SetLocalCustomInvite takes it as a request to remove the
	// invite. A text that is too long and one that is badly formed differ only in the log: the
	// game gets QNV_InvalidParameters for both.
	const QNV_EResult Checked = ValidateStringParameter(Options.Payload, u"Payload", 0, QNV_CUSTOMINVITES_MAX_PAYLOAD_LENGTH);
	if (Checked != QNV_Success)
	{
		Record(SetCustomInviteApi, EApiUsageKind::InvalidUsage);
		if (Checked == QNV_LimitExceeded)
		{
			QNV_LOG(LogQNVCustomInvites, Error,
				u"Invalid parameter QNV_CustomInvites_SetCustomInviteOptions.Payload reason: can't be longer than QNV_CUSTOMINVITES_MAX_PAYLOAD_LENGTH");
		}
		else
		{
			QNV_LOG(LogQNVCustomInvites, Error, u"Invalid parameter QNV_CustomInvites_SetCustomInviteOptions.Payload reason: incorrectly formed.");
		}
		return QNV_InvalidParameters;
	}
	if (const QNV_EResult User = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); User != QNV_Success)
	{
		Record(SetCustomInviteApi, EApiUsageKind::InvalidUsage);
		return User;
	}
	SetLocalCustomInvite(Options.LocalUserId, Utf8ToFString(Options.Payload));
	return QNV_Success;
}

void FCustomInvitesClient::SetLocalCustomInvite(QNV_ProductUserId LocalUserId, const FString& Payload)
{
	const TStrongPtr<FCustomInvite>* Current = LocalInvites.Find(LocalUserId);
	// Exactly the same payload: the invite and its id stay. Another letter case is another payload
	// to the game that reads it, so it gets a new invite.
	if (Current && *Current && CustomInvitePayloadsEqual((*Current)->Payload, Payload))
	{
		return;
	}
	// Setting "a" creates an invite, "a" again changes nothing, "A" makes a new invite with a new
	// id, and an empty text removes it.
	if (Payload.IsEmpty())
	{
		LocalInvites.Remove(LocalUserId);
	}
	else
	{
		// Builds a new object instead of editing the stored one, because callers of
		// FindLocalCustomInvite may still hold the old one and its payload must keep matching its
		// id.
		const TStrongPtr<FCustomInvite> Invite = MakeStrong<FCustomInvite>();
		Invite->Payload = Payload;
		Invite->SenderId = LocalUserId;
		Invite->InviteId = FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex32);
		LocalInvites.Put(LocalUserId, Invite);
	}
	PublishCustomInviteChanged(Platform, LocalUserId);
}

// Null when the user has set no invite, which SendCustomInvite reports as QNV_NotFound.
TStrongPtr<FCustomInvite> FCustomInvitesClient::FindLocalCustomInvite(QNV_ProductUserId LocalUserId) const
{
	const TStrongPtr<FCustomInvite>* Found = LocalInvites.Find(LocalUserId);
	return Found ? *Found : TStrongPtr<FCustomInvite>();
}

TStrongPtr<FCustomInvite> FCustomInvitesClient::FindReceivedCustomInvite(QNV_ProductUserId LocalUserId, QNV_ProductUserId SenderId) const
{
	// Ids passed in by the game reach this point through FinalizeInvite, so unregistered ones are
	// turned away before they serve as map keys.
	if (!IsRegisteredProductUserId(&LocalUserId) || !IsRegisteredProductUserId(&SenderId))
	{
		return TStrongPtr<FCustomInvite>();
	}
	const FReceivedBySender* Received = ReceivedInvites.Find(LocalUserId);
	const TStrongPtr<FCustomInvite>* Found = Received ? Received->Find(SenderId) : nullptr;
	return Found ? *Found : TStrongPtr<FCustomInvite>();
}

void FCustomInvitesClient::StoreReceivedCustomInvite(QNV_ProductUserId LocalUserId, QNV_ProductUserId SenderId,
	const TStrongPtr<FCustomInvite>& Invite)
{
	if (!Invite || !IsRegisteredProductUserId(&LocalUserId) || !IsRegisteredProductUserId(&SenderId))
	{
		return;
	}
	FReceivedBySender* Received = ReceivedInvites.Find(LocalUserId);
	if (!Received)
	{
		Received = ReceivedInvites.Put(LocalUserId, FReceivedBySender());
	}
	// There is one place per receiver and sender, so a newer invite from the same sender replaces
	// the older one. Finalizing the older id afterwards gives QNV_NotFound.
	Received->Put(SenderId, Invite);
}

void FCustomInvitesClient::ProcessCustomInviteMessage(const FMessagingMessage& Message)
{
	const QNV_ProductUserId To = Message.ToProductUser();
	const QNV_ProductUserId From = Message.FromProductUser();
	QNV_LOG(LogQNVCustomInvites, Verbose, u"Custom Invite Received To: %s From: %s", *AbbreviateProductUserId(To),
		*AbbreviateProductUserId(From));
	const TStrongPtr<FCustomInvite> Invite = MakeStrong<FCustomInvite>();
	// The sender comes from the message and not from the payload, and the reader leaves this field
	// as it is.
	Invite->SenderId = From;
	// A payload that cannot be read is counted as a failure and dropped: nothing is stored and no
	// subscriber hears of it.
	if (!ReadCustomInvitePayload(Message.Payload.GetBytes(), *Invite))
	{
		Record(ParsingApi, EApiUsageKind::Failure);
		return;
	}
	// Stored before it is published and broadcast, so a callback that calls FinalizeInvite
	// straight away finds the invite.
	StoreReceivedCustomInvite(To, From, Invite);
	if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
	{
		if (const TStrongPtr<FSubscriptionBroker> Broker = Pinned->GetSubscriptionBroker())
		{
			PublishInviteReceived(*Broker, Invite->InviteId, Message, To);
		}
	}
	// Subscribers run inside this call and not through the callback queue. The local strong
	// pointer keeps the invite alive even if one of them finalizes it.
	ReceivedNotifications.Broadcast(To, *Invite);
	Record(ParsingApi, EApiUsageKind::Success);
}

uint64 FCustomInvitesClient::AddNotifyCustomInviteReceived(const QNV_CustomInvites_AddNotifyCustomInviteReceivedOptions& Options,
	void* ClientData, QNV_CustomInvites_OnCustomInviteReceivedCallback Notification)
{
	if (!CheckVersion(AddNotifyReceivedApi, AddNotifyReceivedApi, Options.ApiVersion))
	{
		return 0;
	}
	// Zero is what a refused version returns, so the game can tell it from a subscription's id.
	const uint64 Id = ReceivedNotifications.Add(MakeNotifier<QNV_CustomInvites_OnCustomInviteReceivedCallbackInfo>(ClientData, Notification));
	Record(AddNotifyReceivedApi, EApiUsageKind::Success);
	return Id;
}

uint64 FCustomInvitesClient::AddNotifyCustomInviteAccepted(const QNV_CustomInvites_AddNotifyCustomInviteAcceptedOptions& Options,
	void* ClientData, QNV_CustomInvites_OnCustomInviteAcceptedCallback Notification)
{
	if (!CheckVersion(u"QNV_CustomInvites_AddNotifyCustomInviteAcceptedOptions", AddNotifyAcceptedApi, Options.ApiVersion))
	{
		return 0;
	}
	// The start-up invite is announced to this list from the callback posted at its user's login,
	// so a game that wants to hear of it has to subscribe before that callback runs.
	const uint64 Id = AcceptedNotifications.Add(MakeNotifier<QNV_CustomInvites_OnCustomInviteAcceptedCallbackInfo>(ClientData, Notification));
	Record(AddNotifyAcceptedApi, EApiUsageKind::Success);
	return Id;
}

uint64 FCustomInvitesClient::AddNotifyCustomInviteRejected(const QNV_CustomInvites_AddNotifyCustomInviteRejectedOptions& Options,
	void* ClientData, QNV_CustomInvites_OnCustomInviteRejectedCallback Notification)
{
	if (!CheckVersion(u"QNV_CustomInvites_AddNotifyCustomInviteRejectedOptions", AddNotifyRejectedApi, Options.ApiVersion))
	{
		return 0;
	}
	const uint64 Id = RejectedNotifications.Add(MakeNotifier<QNV_CustomInvites_OnCustomInviteRejectedCallbackInfo>(ClientData, Notification));
	Record(AddNotifyRejectedApi, EApiUsageKind::Success);
	return Id;
}

// LocalUserId is the receiver and TargetUserId the sender. For an invite from P1 to P2, finalizing
// as P2 with target P1 succeeds, while the reverse gives QNV_NotFound.
QNV_EResult FCustomInvitesClient::FinalizeInvite(const QNV_CustomInvites_FinalizeInviteOptions& Options)
{
	if (!CheckVersion(FinalizeInviteApi, FinalizeInviteApi, Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	const FString InviteId = Utf8ToFString(Options.CustomInviteId);
	const TStrongPtr<FCustomInvite> Invite = FindReceivedCustomInvite(Options.LocalUserId, Options.TargetUserId);
	if (!Invite)
	{
		Record(FinalizeInviteApi, EApiUsageKind::InvalidUsage);
		QNV_LOG(LogQNVCustomInvites, Log,
			u"Found no existing received CustomInvite that matches parameters in call to FinalizeInvite LocalUserId: %s, TargetUserId: %s",
			*AbbreviateProductUserId(Options.LocalUserId), *AbbreviateProductUserId(Options.TargetUserId));
		return QNV_NotFound;
	}
	// The pair matched but the id did not, as happens when a newer invite took the place of the
	// one the game knows. The stored invite stays.
	if (!CustomInviteIdsEqual(Invite->InviteId, InviteId))
	{
		Record(FinalizeInviteApi, EApiUsageKind::InvalidUsage);
		QNV_LOG(LogQNVCustomInvites, Log,
			u"Found no existing received CustomInvite that matches parameters in call to FinalizeInvite LocalUserId: %s, TargetUserId: %s, CustomInviteId: %s",
			*AbbreviateProductUserId(Options.LocalUserId), *AbbreviateProductUserId(Options.TargetUserId), *InviteId);
		return QNV_NotFound;
	}
	FinalizeReceivedCustomInvite(Options.LocalUserId, Invite, Options.ProcessingResult);
	return QNV_Success;
}

// Announces the acceptance but keeps the invite, so that the game can still finalize it with its
// own processing result. An invite that is gone or has another id is ignored.
void FCustomInvitesClient::OnCustomInviteAccepted(QNV_ProductUserId LocalUserId, QNV_ProductUserId SenderId, const FString& InviteId)
{
	const TStrongPtr<FCustomInvite> Invite = FindReceivedCustomInvite(LocalUserId, SenderId);
	if (Invite && CustomInviteIdsEqual(Invite->InviteId, InviteId))
	{
		AcceptedNotifications.Broadcast(LocalUserId, *Invite);
	}
}

void FCustomInvitesClient::OnCustomInviteRejected(QNV_ProductUserId LocalUserId, QNV_ProductUserId SenderId, const FString& InviteId)
{
	const TStrongPtr<FCustomInvite> Invite = FindReceivedCustomInvite(LocalUserId, SenderId);
	if (Invite && CustomInviteIdsEqual(Invite->InviteId, InviteId))
	{
		// Subscribers are told while the invite is still stored. Unlike an accepted invite, a
		// rejected one is then finalized here, with QNV_Success as its processing result, without
		// waiting for the game.
		RejectedNotifications.Broadcast(LocalUserId, *Invite);
		FinalizeReceivedCustomInvite(LocalUserId, Invite, QNV_Success);
	}
}

void FCustomInvitesClient::RemoveReceivedCustomInvite(QNV_ProductUserId LocalUserId, QNV_ProductUserId SenderId)
{
	FReceivedBySender* Received = ReceivedInvites.Find(LocalUserId);
	// The removal is published only if there was an entry to remove, so a repeated call stays
	// silent.
	if (Received && Received->Remove(SenderId))
	{
		PublishInviteRemoved(Platform, SenderId, LocalUserId);
	}
}

void FCustomInvitesClient::FinalizeReceivedCustomInvite(QNV_ProductUserId LocalUserId, const TStrongPtr<FCustomInvite>& Invite,
	int32 ProcessingResult)
{
	if (!Invite)
	{
		return;
	}
	// The finalized event goes out before the removed event. Removal goes by receiver and sender
	// alone, which is why callers compare the invite's id before they come here.
	PublishCustomInviteFinalized(GetPlatform(), Invite->InviteId, ProcessingResult);
	RemoveReceivedCustomInvite(LocalUserId, Invite->SenderId);
}
} // namespace Zelk::Farlink
