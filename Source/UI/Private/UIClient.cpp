// The UI client's lifecycle, hooks, UI event registry and native-invite subscriptions.
#include "UI/UIClient.h"

#include "AccountUtil.h"
#include "Async/PostedCompletions.h"
#include "Hash/KeyHash.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformOverlay.h"
#include "Platform/UiEvents.h"
#include "qnv_auth.h"
#include "String/CharConversion.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The process-wide counter of UI event ids, used for nothing else: the first id is 2 and 0 is
// never issued.
std::atomic<uint64> GUiEventIdCounter{1};

// The relaxed fetch_add hands back the old value, so adding 1 gives the value just stored: from
// the initial 1 the first call returns 2. Relaxed order is enough because ids need to be distinct
// and publish no other data. If the counter wraps, old value 2^64-1 plus 1 is 0; the loop then
// draws again and returns 1.
uint64 NewUiEventId()
{
	uint64 Id = GUiEventIdCounter.fetch_add(1, std::memory_order_relaxed) + 1;
	while (Id == 0)
	{
		Id = GUiEventIdCounter.fetch_add(1, std::memory_order_relaxed) + 1;
	}
	return Id;
}
} // namespace

// The text is hashed without regard to case, so "Abc" and "ABC" of one kind share a hash. The kind
// is mixed in because the same text can be registered under kind 0 and under a session or lobby
// kind.
uint32 FUIClient::FUiEventKeyTraits::Hash(const FUiEventKey& Key)
{
	return MixHash32(static_cast<uint32>(Key.Kind), HashStringCaseless(*Key.Text, Key.Text.Len()));
}

FUIClient::FUIClient() = default;
FUIClient::~FUIClient() = default;

bool FUIClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FUIClient::Init");
	IComponent::Init(InPlatform);
	// This strong pointer shares the component's ownership but points at this object, so the
	// client must already be held by a strong pointer when Init runs. SelfWeak has to be set
	// before the listeners below copy it, and Post and the overlay completions depend on it later.
	SelfWeak = TWeakRef<FUIClient>(TStrongPtr<FUIClient>(AsSharedComponent(), this));
	// Seeds the status so that the online checks in the Show operations have a real value before
	// the listener's first call.
	NetworkStatus = InPlatform->GetNetworkStatus();
	const TWeakRef<FUIClient> Weak = SelfWeak;
	// The listeners capture a weak reference, so the platform's listener list does not keep the
	// client alive. A call that arrives after the client is gone returns without touching it.
	ApplicationStatusListener = InPlatform->AddApplicationStatusListener([Weak](QNV_EApplicationStatus, QNV_EApplicationStatus Current, double) {
		const TStrongPtr<FUIClient> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		Self->ApplicationStatus = Current;
		// The comparison relies on the enum's order: suspended and every status numbered above it
		// count as unavailable.
		if (Current >= QNV_AS_BackgroundSuspended && Self->SocialOverlay)
		{
			Self->SocialOverlay->OnAppOrNetworkUnavailable();
		}
	});
	NetworkStatusListener = InPlatform->AddNetworkStatusListener([Weak](QNV_ENetworkStatus, QNV_ENetworkStatus Current) {
		const TStrongPtr<FUIClient> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		Self->NetworkStatus = Current;
		if (Current != QNV_NS_Online && Self->SocialOverlay)
		{
			Self->SocialOverlay->OnAppOrNetworkUnavailable();
		}
	});
	// A platform with an overlay interface gets the social overlay; without one every operation
	// that needs it stays "not configured".
	if (GetPlatformOverlay(*InPlatform))
	{
		SocialOverlay = CreateSocialOverlay();
		// A refusal here is logged and does not fail Init; the overlay object stays, so the
		// operations still treat it as configured.
		if (SocialOverlay->RegisterPageObjects() != QNV_Success)
		{
			QNV_LOG(LogQNVUI, Warning, u"Social Overlay: the overlay refused the page's objects; its state will not reach the page.");
		}
	}
	return true;
}

void FUIClient::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FUIClient::Shutdown");
	// The overlay is shut down before the listeners go. Resetting the pointer sends later
	// operations down their "not configured" branch and makes completions still in flight skip the
	// overlay.
	if (SocialOverlay)
	{
		SocialOverlay->Shutdown();
		SocialOverlay.Reset();
	}
	if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
	{
		if (ApplicationStatusListener != 0)
		{
			Pinned->RemoveApplicationStatusListener(ApplicationStatusListener);
		}
		if (NetworkStatusListener != 0)
		{
			Pinned->RemoveNetworkStatusListener(NetworkStatusListener);
		}
	}
	// Zero means no listener. The handles are cleared even when the platform is already gone, so a
	// second Shutdown removes nothing twice.
	ApplicationStatusListener = 0;
	NetworkStatusListener = 0;
}

void FUIClient::Tick(float DeltaSeconds)
{
	// Pausing through PauseSocialOverlay also stops the overlay's ticks, not just its display
	// state.
	if (SocialOverlay && !bPaused)
	{
		SocialOverlay->Tick(DeltaSeconds);
	}
}

// Keeps the overlay's set of users in step with account logins. A status other than logged in or
// not logged in leaves that set as it is.
void FUIClient::OnAuthLoginStatusChanged(QNV_ZelkAccountId Account, QNV_ELoginStatusValue, QNV_ELoginStatusValue Current)
{
	if (!SocialOverlay)
	{
		return;
	}
	if (Current == QNV_LS_LoggedIn)
	{
		SocialOverlay->AddUser(Account);
	}
	else if (Current == QNV_LS_NotLoggedIn)
	{
		SocialOverlay->RemoveUser(Account);
	}
}

void FUIClient::OnConnectLoginStatusChanged(QNV_ProductUserId User, QNV_ELoginStatusValue, QNV_ELoginStatusValue Current)
{
	if (!SocialOverlay || Current != QNV_LS_LoggedIn)
	{
		return;
	}
	// A connect login names a product user, while the overlay's users are Zelk accounts, so the id
	// is resolved first. The callback tests SocialOverlay again because Shutdown may have reset it
	// in the meantime. The resolution is passed on whole, whether it holds an account or a failure
	// result.
	FAccountUtil::ResolveToZelkAccount(GetPlatform(), User, [Weak = SelfWeak, User](FZelkAccountOrResult Resolution) {
		const TStrongPtr<FUIClient> Self = Weak.Acquire();
		if (Self && Self->SocialOverlay)
		{
			Self->SocialOverlay->OnProductUserResolved(User, Resolution);
		}
	});
}

bool FUIClient::IsSocialOverlayFeatureEnabled(int32 Feature) const
{
	return SocialOverlay && SocialOverlay->IsFeatureEnabled(Feature);
}

TStrongPtr<FSocialOverlayJavascript> FUIClient::CreateSocialOverlay() const
{
	THashMap<FString, int32> Names;
	const TCHAR* const FeatureNames[] = {u"account", u"achievements", u"application", u"friends", u"game", u"leaderboards",
		u"platform-requests", u"presence"};
	// A name's position is its feature number: "account" is 0, "friends" 3 and "platform-requests"
	// 6. Reordering the array would renumber the features, and the bound of 8 must match its
	// length.
	for (int32 Index = 0; Index < 8; ++Index)
	{
		Names.Put(FString(FeatureNames[Index]), Index);
	}
	TStrongPtr<FSocialOverlayJavascript> Overlay =
		MakeStrong<FSocialOverlayJavascript>(TWeakRef<IPlatformInterface>(GetPlatform()), std::move(Names));
	// The overlay is given a reference to itself after construction, since no strong pointer to it
	// exists while its constructor runs.
	Overlay->BindSelf(Overlay);
	return Overlay;
}

void FUIClient::Record(const TCHAR* ApiName, EApiUsageKind Kind) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::UI, FString(u"UI"), FString(ApiName), Kind);
}

void FUIClient::RecordForResult(const TCHAR* ApiName, QNV_EResult Result) const
{
	RecordApiUsageForResult(GetPlatform(), EApiUsageOwner::UI, FString(u"UI"), FString(ApiName), Result);
}

// Queues work on the platform's callback queue. Without a platform the work is dropped, and it is
// also dropped if the client has gone by the time the queue reaches it, so a completion sent this
// way may never be called.
void FUIClient::Post(TCallable<void()>&& Run) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, TCallable<void()>([Weak = SelfWeak, Call = std::move(Run)] {
		if (Weak.Acquire())
		{
			Call.Invoke();
		}
	}));
}

// Stores one record and indexes it by up to two keys. With kind 1, text "A" and key text "B", both
// {0, "A"} and {1, "B"} lead to the new id; a record of kind 0 gets the first key alone.
uint64 FUIClient::AddRecord(FUiEventRecord&& Record)
{
	const uint64 Id = NewUiEventId();
	UiEventKeys.Put(FUiEventKey{0, Record.Text}, Id);
	if (Record.Kind != 0)
	{
		UiEventKeys.Put(FUiEventKey{Record.Kind, Record.KeyText}, Id);
	}
	// The record is moved last because the keys above are built from its strings.
	UiEvents.Put(Id, std::move(Record));
	return Id;
}

uint64 FUIClient::AddUiEvent(const FString& Text)
{
	return AddRecord(FUiEventRecord{Text, 0, FString()});
}

uint64 FUIClient::AddUiEventOfKind(int32 Kind, const FString& Text, const FString& KeyText)
{
	return AddRecord(FUiEventRecord{Text, Kind, KeyText});
}

// Goes from key to id and from id to record, and returns the record's Text, which may differ from
// the KeyText searched for. A missing key or record gives an unset result.
TMaybe<FFoundUiEvent> FUIClient::FindUiEventOfKind(int32 Kind, const FString& KeyText) const
{
	const uint64* Id = UiEventKeys.Find(FUiEventKey{Kind, KeyText});
	const FUiEventRecord* Record = Id ? UiEvents.Find(*Id) : nullptr;
	return Record ? TMaybe<FFoundUiEvent>(FFoundUiEvent{*Id, Record->Text}) : TMaybe<FFoundUiEvent>();
}

TMaybe<FUiEventRecord> FUIClient::FindUiEvent(uint64 UiEventId) const
{
	const FUiEventRecord* Record = UiEvents.Find(UiEventId);
	return Record ? TMaybe<FUiEventRecord>(*Record) : TMaybe<FUiEventRecord>();
}

void FUIClient::RemoveUiEvent(uint64 UiEventId)
{
	const FUiEventRecord* Found = UiEvents.Find(UiEventId);
	if (!Found)
	{
		return;
	}
	// A copy, because Found points into UiEvents and the keeper is called before the fields are
	// used again.
	const FUiEventRecord Record = *Found;
	if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
	{
		// Kind 1 is a session's event, kind 2 a lobby's: the component of its kind keeps its details.
		const TStrongPtr<IComponent> Owner =
			Record.Kind == 1 ? Pinned->GetSessions() : (Record.Kind == 2 ? Pinned->GetLobby() : TStrongPtr<IComponent>());
		// A dynamic_cast of a null pointer gives null, so an event of kind 0 or a missing
		// component skips this step.
		if (IUiEventOwner* Keeper = dynamic_cast<IUiEventOwner*>(Owner.Get()))
		{
			Keeper->RemoveUiEvent(UiEventId);
		}
	}
	// A key taken over by a newer registration belongs to that one.
	const auto RemoveKey = [this, UiEventId](const FUiEventKey& Key) {
		const uint64* Id = UiEventKeys.Find(Key);
		if (Id && *Id == UiEventId)
		{
			UiEventKeys.Remove(Key);
		}
	};
	if (Record.Kind != 0)
	{
		RemoveKey(FUiEventKey{Record.Kind, Record.KeyText});
	}
	RemoveKey(FUiEventKey{0, Record.Text});
	UiEvents.Remove(UiEventId);
}

uint64 FUIClient::AddNotifyNativeInviteAcknowledged(const QNV_UI_AddNotifyNativeInviteAcknowledgedOptions& Options, void* ClientData,
	QNV_UI_OnNativeInviteAcknowledgedCallback Notification)
{
	if (Options.ApiVersion != 1)
	{
		QNV_LOG(LogQNVUI, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", u"QNV_UI_AddNotifyNativeInviteAcknowledged",
			Options.ApiVersion, 1, 1);
		return 0;
	}
	const uint64 Id = NewNotificationId();
	const FNativeInviteSubscription Entry{Id, ClientData, Notification};
	// Inserting at the lower bound keeps the array sorted by id, which the binary search in
	// RemoveNotifyNativeInviteAcknowledged needs.
	const auto At = std::lower_bound(NativeInviteSubscriptions.begin(), NativeInviteSubscriptions.end(), Id,
		[](const FNativeInviteSubscription& Existing, uint64 Wanted) { return Existing.Id < Wanted; });
	NativeInviteSubscriptions.Insert(Entry, static_cast<int32>(At - NativeInviteSubscriptions.begin()));
	return Id;
}

void FUIClient::RemoveNotifyNativeInviteAcknowledged(uint64 Id)
{
	const auto At = std::lower_bound(NativeInviteSubscriptions.begin(), NativeInviteSubscriptions.end(), Id,
		[](const FNativeInviteSubscription& Existing, uint64 Wanted) { return Existing.Id < Wanted; });
	// The lower bound may be a later subscription or the end, so the id is compared; an unknown id
	// changes nothing.
	if (At != NativeInviteSubscriptions.end() && At->Id == Id)
	{
		NativeInviteSubscriptions.RemoveAt(static_cast<int32>(At - NativeInviteSubscriptions.begin()));
	}
}

void FUIClient::NotifyNativeInviteAcknowledged(QNV_ZelkAccountId LocalUserId, const FString& InviteText, uint64 Value64, int32 Value32)
{
	// The subscriber list is read when the queued work runs, not now: someone who leaves before
	// then is not called, and someone who joins is. The invite text is captured by value to last
	// until that point.
	Post([Weak = SelfWeak, LocalUserId, InviteText, Value64, Value32] {
		const TStrongPtr<FUIClient> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		// A copy: a subscriber may subscribe or leave from its callback.
		const TArray<FNativeInviteSubscription> Subscribers = Self->NativeInviteSubscriptions;
		// The converted text lives until the loop ends, so a subscriber must copy it to keep it.
		// Because the loop walks a copy, a subscriber removed by an earlier callback in this pass
		// is still called.
		const FWideToUtf8 Text(*InviteText);
		for (const FNativeInviteSubscription& Subscriber : Subscribers)
		{
			const QNV_UI_NativeInviteAcknowledgedCallbackInfo Info{Subscriber.ClientData, LocalUserId,
				reinterpret_cast<const char*>(Text.Get()), "", Value64, Value32};
			Subscriber.Callback(&Info);
		}
	});
}
} // namespace Zelk::Farlink
