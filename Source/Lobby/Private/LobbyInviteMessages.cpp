// How lobby invites reach a local user outside the game's own calls: the "lobbyinvite" messages
// that the product-user messaging component hands over while the user is logged in, and the invite
// the process was started with. Each is resolved into the invite store (LobbyInvites.cpp) and told
// to the game's subscribers.
#include "Lobby/LobbyClient.h"
#include "Logging/CoreLogChannels.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformInterface.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// A label for usage records: a payload that cannot be parsed is counted under this name.
constexpr const TCHAR* ParseInviteApi = u"QNV_Lobby_ParseInvite";

// The returned pointer is borrowed from Pin, so the caller must keep Pin alive for as long as it
// uses the pointer.
FMessagingComponent* MessagingOf(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Pin)
{
	// Without a platform Pin ends up empty, and the cast below then gives null. The caller sees
	// the same null when the component is of another type.
	Pin = Platform ? Platform->GetConnectMessaging() : TStrongPtr<IComponent>();
	return dynamic_cast<FMessagingComponent*>(Pin.Get());
}
} // namespace

// Parses the message, lets ProcessLobbyInvite fetch the lobby and store the invite, and only then
// tells the subscribers. They can therefore look the invite up by id from inside their callback.
void FLobbyClient::HandleInviteMessage(const FMessagingMessage& Message)
{
	// Tested first so that the two user ids are not shortened into text when the line would not be
	// logged.
	if (LogQNVLobby.Allows(EVerbosity::Verbose))
	{
		QNV_LOG(LogQNVLobby, Verbose, u"Lobby Invite Received To: %s From: %s", *AbbreviateProductUserId(Message.ToProductUser()),
			*AbbreviateProductUserId(Message.FromProductUser()));
	}
	FLobbyInvite Invite;
	if (!ParseInvitePayload(Message.Payload.GetBytes(), Invite.Payload))
	{
		// An unreadable payload ends here: it is counted as a failure, and neither the store nor
		// the subscribers change.
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Lobby, FString(ComponentName), FString(ParseInviteApi), EApiUsageKind::Failure);
		return;
	}
	Invite.From = Message.FromProductUser();
	Invite.To = Message.ToProductUser();
	// The fetch finishes later, so the lambda holds the client weakly. The closing true asks for
	// removal events when this invite replaces an older one from the same sender.
	ProcessLobbyInvite(Invite, [Weak = WeakSelf](QNV_EResult Result, const FReceivedLobbyInvite* Stored) {
		const TStrongPtr<FLobbyClient> Self = Weak.Acquire();
		if (!Self || Result != QNV_Success || !Stored)
		{
			return;
		}
		// Info.InviteId points into this conversion, so Id has to live until Broadcast returns.
		const FWideToUtf8 Id(*Stored->InviteId);
		QNV_Lobby_LobbyInviteReceivedCallbackInfo Info{};
		Info.InviteId = reinterpret_cast<const char*>(Id.Get());
		// The local user is the recipient and the target is the sender. ClientData stays null
		// because each subscription fills it in on its own copy.
		Info.LocalUserId = Stored->LocalUserId;
		Info.TargetUserId = Stored->SenderId;
		Self->LobbyInviteReceived.Broadcast(&Info);
	}, true);
}

void FLobbyClient::ReadStartupInviteParameters()
{
	FStartupInviteParameters Invite;
	// The full qualification is needed: inside this member the bare name would find the member
	// itself and hide the free function.
	if (!Zelk::Farlink::ReadStartupInviteParameters(LogQNVLobby, Invite))
	{
		return;
	}
	if (Invite.IsCompleteOfType(LobbyInviteMessageType))
	{
		// Only kept for now. ProcessStartupInvite picks it up when it is called for the user the
		// invite is addressed to.
		StartupInvite = std::move(Invite);
		QNV_LOG(LogQNVLobby, Verbose, u"Pending lobby invite found");
	}
	else if (IsStartupInviteType(Invite.Type, LobbyInviteMessageType))
	{
		// Another type (a session's invite) belongs to its own component: nothing said here.
		QNV_LOG(LogQNVLobby, Warning, u"Invite payload incomplete");
	}
}

void FLobbyClient::ProcessStartupInvite(QNV_ProductUserId LocalUserId)
{
	// HasValue has to come first because the other two tests read the value. An invite for another
	// user stays pending.
	if (!StartupInvite.HasValue() || !StartupInvite.Get().IsCompleteOfType(LobbyInviteMessageType) || StartupInvite.Get().ToUserId != LocalUserId)
	{
		return;
	}
	FLobbyInvite Invite;
	Invite.From = StartupInvite.Get().FromUserId;
	Invite.To = StartupInvite.Get().ToUserId;
	Invite.Payload = StartupInvite.Get().Payload;
	ProcessLobbyInvite(Invite, [Weak = WeakSelf](QNV_EResult Result, const FReceivedLobbyInvite* Stored) {
		const TStrongPtr<FLobbyClient> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		// Dropped on the first answer, a retry notice included. The running fetch carries its own
		// copy of the invite, so a later final answer still reaches this lambda.
		Self->StartupInvite.Unset();
		if (Result != QNV_Success || !Stored)
		{
			// A retry notice is not a final failure, so it is not logged as one.
			if (Result != QNV_OperationWillRetry)
			{
				QNV_LOG(LogQNVLobby, Warning, u"Failed to resolve the command line invite %s", *ResultCodeToString(Result));
			}
			return;
		}
		// Straight to the subscribers: with none, the invite simply stays held.
		const FWideToUtf8 Id(*Stored->InviteId);
		// Both conversions back pointers in Info and must outlive the broadcast.
		const FWideToUtf8 Lobby(*Stored->Details->GetLobbyId());
		QNV_Lobby_LobbyInviteAcceptedCallbackInfo Info{};
		Info.InviteId = reinterpret_cast<const char*>(Id.Get());
		Info.LocalUserId = Stored->LocalUserId;
		Info.TargetUserId = Stored->SenderId;
		Info.LobbyId = reinterpret_cast<const char*>(Lobby.Get());
		Self->LobbyInviteAccepted.Broadcast(&Info);
	}, false);
}

void FLobbyClient::BindInviteHandler(QNV_ProductUserId LocalUserId)
{
	TStrongPtr<IComponent> Pin;
	FMessagingComponent* Messaging = MessagingOf(GetPlatform(), Pin);
	if (!Messaging)
	{
		QNV_LOG(LogQNVLobby, Warning, u"Lobby Invite has no messaging component to use.");
		return;
	}
	// The handler may be called after the client is gone, so it acquires the client afresh for
	// each message.
	const uint64 Id = Messaging->AddMessageHandler(LocalUserId, FString(LobbyInviteMessageType), [Weak = WeakSelf](const FMessagingMessage& Message) {
		if (const TStrongPtr<FLobbyClient> Self = Weak.Acquire())
		{
			Self->HandleInviteMessage(Message);
		}
	});
	// The id is kept per user because UnbindInviteHandler needs it to take the handler out again.
	InviteHandlerIds.Put(LocalUserId, Id);
}

void FLobbyClient::UnbindInviteHandler(QNV_ProductUserId LocalUserId)
{
	uint64* Stored = InviteHandlerIds.Find(LocalUserId);
	// No id means that no handler was bound for this user, for instance because messaging was
	// missing at the time, so there is nothing to warn about.
	if (!Stored)
	{
		return;
	}
	TStrongPtr<IComponent> Pin;
	FMessagingComponent* Messaging = MessagingOf(GetPlatform(), Pin);
	if (!Messaging)
	{
		QNV_LOG(LogQNVLobby, Warning, u"Lobby Invite has no messaging component to use.");
	}
	else if (!Messaging->RemoveMessageHandler(Stored))
	{
		QNV_LOG(LogQNVLobby, Warning, u"Lobby Invite Notification not unbound after log-out.");
	}
}
} // namespace Zelk::Farlink
