// In the place of the overlay this platform lacks: raises the lobby's UI events as an overlay would,
// on the ticking thread, with UI event ids of its own (which it drops again through RemoveUiEvent),
// and records every acknowledgement published on the platform's listener registry as (id, result).
// Header only: a test program that includes it links the lobby module. Ticking thread only.
#pragma once

#include "Lobby/LobbyClient.h"
#include "Misc/InternedName.h"
#include "Platform/PlatformInterface.h"
#include "Platform/SubscriptionBroker.h"
#include "Platform/UiEvents.h"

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
		const uint64 Id = UiEventId != 0 ? UiEventId : ++LastId;
		Lobby().NotifyJoinLobbyAccepted(User, LobbyId, Id);
		return Id;
	}
	// The user asked to invite to the lobby through the native platform; the new UI event's id.
	uint64 RequestNativeInvite(QNV_ProductUserId User, const TCHAR* AccountType, const FString& LobbyId)
	{
		const uint64 Id = ++LastId;
		Lobby().NotifySendLobbyNativeInviteRequested(User, FInternedName::FromWide(AccountType), LobbyId, Id);
		return Id;
	}
	void AcceptInvite(QNV_ProductUserId User, QNV_ProductUserId Inviter, const FString& LobbyId, const FString& InviteId)
	{
		Lobby().NotifyLobbyInviteAccepted(User, Inviter, LobbyId, InviteId);
	}
	// The overlay let the event go.
	void Drop(uint64 UiEventId) { Lobby().RemoveUiEvent(UiEventId); }

	std::vector<std::pair<uint64, QNV_EResult>> Acknowledged;

private:
	FLobbyClient& Lobby() const { return *dynamic_cast<FLobbyClient*>(Platform->GetLobby().Get()); }

	TStrongPtr<IPlatformInterface> Platform;
	FSubscriptionId Listener;
	uint64 LastId = 7000;
};
} // namespace Zelk::Farlink
