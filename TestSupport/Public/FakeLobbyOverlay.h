// In the place of the overlay this platform lacks: raises the lobby's UI events as an overlay would,
// on the ticking thread, and records every acknowledgement published on the platform's listener
// registry as (id, result). Its UI event ids come from the UI component's registry (kind 2, the
// lobby id as key text) and are dropped through it; on a platform without the UI module the fake
// names the events itself and drops them at the lobby. Header only: a test program that includes
// it links the lobby module. Ticking thread only.
#pragma once

#include "Lobby/LobbyClient.h"
#include "Misc/InternedName.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"
#include "Platform/SubscriptionBroker.h"
#include "Platform/UiEvents.h"

#include <set>
#include <utility>
#include <vector>

namespace Zelk::Farlink
{
class FFakeLobbyOverlay
{
public:
	explicit FFakeLobbyOverlay(const TStrongPtr<IPlatformInterface>& InPlatform)
		: Platform(InPlatform)
	{
		Listener = Platform->GetSubscriptionBroker()->AddListener<FUiEventAcknowledgedEvent>(
			[this](const FUiEventAcknowledgedEvent& Event) { Acknowledged.emplace_back(Event.UiEventId, Event.Result); });
	}
	~FFakeLobbyOverlay()
	{
		if (const TStrongPtr<FSubscriptionBroker> Broker = Platform->GetSubscriptionBroker())
		{
			Broker->RemoveListener(Listener);
		}
	}
	FFakeLobbyOverlay(const FFakeLobbyOverlay&) = delete;
	FFakeLobbyOverlay& operator=(const FFakeLobbyOverlay&) = delete;

	// The user accepted a request to join the lobby; the new UI event's id.
	uint64 AcceptJoin(QNV_ProductUserId User, const FString& LobbyId, uint64 UiEventId = 0)
	{
		const uint64 Id = UiEventId != 0 ? UiEventId : NewId(u"JoinLobbyAccepted", LobbyId);
		Lobby().NotifyJoinLobbyAccepted(User, LobbyId, Id);
		return Id;
	}
	// The user asked to invite to the lobby through the native platform; the new UI event's id.
	uint64 RequestNativeInvite(QNV_ProductUserId User, const TCHAR* AccountType, const FString& LobbyId)
	{
		const uint64 Id = NewId(u"SendLobbyNativeInviteRequested", LobbyId);
		Lobby().NotifySendLobbyNativeInviteRequested(User, FInternedName::FromWide(AccountType), LobbyId, Id);
		return Id;
	}
	void AcceptInvite(QNV_ProductUserId User, QNV_ProductUserId Inviter, const FString& LobbyId, const FString& InviteId)
	{
		Lobby().NotifyLobbyInviteAccepted(User, Inviter, LobbyId, InviteId);
	}
	// The overlay let the event go.
	void Drop(uint64 UiEventId)
	{
		if (FromRegistry.erase(UiEventId) != 0)
		{
			UI()->RemoveUiEvent(UiEventId);
			return;
		}
		Lobby().RemoveUiEvent(UiEventId);
	}

	std::vector<std::pair<uint64, QNV_EResult>> Acknowledged;

private:
	FLobbyClient& Lobby() const { return *dynamic_cast<FLobbyClient*>(Platform->GetLobby().Get()); }
	IUIComponent* UI() const { return dynamic_cast<IUIComponent*>(Platform->GetUI().Get()); }

	uint64 NewId(const TCHAR* Text, const FString& LobbyId)
	{
		const uint64 Registered = UI() ? UI()->AddUiEventOfKind(2, FString(Text), LobbyId) : 0;
		if (Registered == 0)
		{
			return ++LastId;
		}
		FromRegistry.insert(Registered);
		return Registered;
	}

	TStrongPtr<IPlatformInterface> Platform;
	FSubscriptionId Listener;
	uint64 LastId = 7000;
	std::set<uint64> FromRegistry;
};
} // namespace Zelk::Farlink
