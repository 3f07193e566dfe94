// The sessions counterpart of FakeLobbyOverlay.h: raises a session's join-accepted UI event as an
// overlay would, on the ticking thread, with an id from the UI component's registry (kind 1, the
// session id as key text; its own ids on a platform without the UI module), drops events again and
// records every acknowledgement published on the platform's listener registry as (id, result).
// Header only: a test program that includes it links the sessions module. Ticking thread only.
#pragma once

#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"
#include "Platform/SubscriptionBroker.h"
#include "Platform/UiEvents.h"
#include "Sessions/SessionsClient.h"

#include <set>
#include <utility>
#include <vector>

namespace Zelk::Farlink
{
class FFakeSessionsOverlay
{
public:
	explicit FFakeSessionsOverlay(const TStrongPtr<IPlatformInterface>& InPlatform)
		: Platform(InPlatform)
	{
		Listener = Platform->GetSubscriptionBroker()->AddListener<FUiEventAcknowledgedEvent>(
			[this](const FUiEventAcknowledgedEvent& Event) { Acknowledged.emplace_back(Event.UiEventId, Event.Result); });
	}
	~FFakeSessionsOverlay()
	{
		if (const TStrongPtr<FSubscriptionBroker> Broker = Platform->GetSubscriptionBroker())
		{
			Broker->RemoveListener(Listener);
		}
	}
	FFakeSessionsOverlay(const FFakeSessionsOverlay&) = delete;
	FFakeSessionsOverlay& operator=(const FFakeSessionsOverlay&) = delete;

	// The user accepted a request to join the session; the new UI event's id.
	uint64 AcceptJoin(QNV_ProductUserId User, const FString& SessionId)
	{
		IUIComponent* UI = dynamic_cast<IUIComponent*>(Platform->GetUI().Get());
		uint64 Id = UI ? UI->AddUiEventOfKind(1, FString(u"JoinSessionAccepted"), SessionId) : 0;
		if (Id != 0)
		{
			FromRegistry.insert(Id);
		}
		else
		{
			Id = ++LastId;
		}
		Sessions().OnJoinSessionAccepted(User, SessionId, Id);
		return Id;
	}
	// The overlay let the event go.
	void Drop(uint64 UiEventId)
	{
		if (FromRegistry.erase(UiEventId) != 0)
		{
			dynamic_cast<IUIComponent*>(Platform->GetUI().Get())->RemoveUiEvent(UiEventId);
			return;
		}
		Sessions().RemoveUiEvent(UiEventId);
	}

	std::vector<std::pair<uint64, QNV_EResult>> Acknowledged;

private:
	FSessionsClient& Sessions() const { return *dynamic_cast<FSessionsClient*>(Platform->GetSessions().Get()); }

	TStrongPtr<IPlatformInterface> Platform;
	FSubscriptionId Listener;
	uint64 LastId = 9000;
	std::set<uint64> FromRegistry;
};
} // namespace Zelk::Farlink
