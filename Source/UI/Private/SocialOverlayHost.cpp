// The social overlay's browsers: opening one per account on the friends page, its loads and their
// retries, its display settings and pause. The page's script and the payload pass that sends each
// loaded page the state of its account are SocialOverlayPageScript.cpp's.
#include "UI/SocialOverlayJavascript.h"

#include "Async/PostedCompletions.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformOverlay.h"
#include "UI/UIClient.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Seconds before a load is tried again: 10 when the overlay was not ready or the browser closed,
// 20 after any other creation error. Each account record gets at most MaxRetries such attempts
// from TickLoadRetry.
constexpr float RetryAfterNotReady = 10.0f;
constexpr float RetryAfterFailure = 20.0f;
constexpr int32 MaxRetries = 10;

const TCHAR* TrueFalse(bool bValue)
{
	return bValue ? u"TRUE" : u"FALSE";
}

FString HitBoxText(const TMaybe<FOverlayHitBox>& HitBox)
{
	if (!HitBox.HasValue())
	{
		return FString(u"unset");
	}
	const FOverlayHitBox& Box = HitBox.Get();
	return FString::Printf(u"[(%d,%d)-(%d,%d)]", Box.Left, Box.Top, Box.Right, Box.Bottom);
}

// The settings a browser is created with, and what a pause leaves it with.
FOverlayDisplaySettings HiddenSettings()
{
	FOverlayDisplaySettings Settings;
	Settings.Mode = 1;
	return Settings;
}

// The page is handed the account's access token: only an https page may have it.
bool IsHttpsUrl(const FString& Url)
{
	return Url.StartsWith(u"https://", ESearchCase::IgnoreCase);
}

// The scheme of an address for the log, nothing after it.
FString SchemeOf(const FString& Url)
{
	for (int32 Index = 0; Index < Url.Len(); ++Index)
	{
		if (Url[Index] == u':')
		{
			return FString(*Url, Index);
		}
	}
	return FString(u"(none)");
}

// Changes two fields on a copy of the stored section, or on a fresh one if none is stored, and
// sets it back whole so its other fields survive.
void SetAppVisibility(FSocialOverlayUserRecord& Record, bool bVisible, bool bExclusiveInput)
{
	TOverlaySingle<FSocialOverlayAppInfo>& Section = Record.State.AppInfo;
	FSocialOverlayAppInfo App = Section.Record.HasValue() ? Section.Record.Get() : FSocialOverlayAppInfo();
	App.Visible = bVisible;
	App.ExclusiveInput = bExclusiveInput;
	Section.Set(App);
}
} // namespace

// Calls Continuation before returning on both paths, with a result code when the platform is gone
// and the configured address otherwise.
void FSocialOverlayJavascript::GetFriendsUrl(QNV_ZelkAccountId Account, TCallable<void(const FFriendsUrlLookup&)>&& Continuation)
{
	if (!Platform.Acquire())
	{
		Continuation.Invoke(FFriendsUrlLookup(TOneOfIndex<1>{}, QNV_UnexpectedError));
		return;
	}
	FFriendsUrlResult Result;
	Result.Account = Account;
	Result.Url = FriendsUrl;
	Result.UrlCopy = FriendsUrl;
	Continuation.Invoke(FFriendsUrlLookup(TOneOfIndex<0>{}, std::move(Result)));
}

// Null when the record has no browser, the browser is not registered, or no page state has been
// attached yet.
FOverlayPageState* FSocialOverlayJavascript::PageStateOf(const FSocialOverlayUserRecord& Record)
{
	FBrowserRegistration* Registration = Record.BrowserId.HasValue() ? FindBrowser(Record.BrowserId.Get()) : nullptr;
	return Registration ? Registration->AsPageState<FOverlayPageState>() : nullptr;
}

// Leaves Record.BrowserId as it is; the caller has to overwrite or clear it.
void FSocialOverlayJavascript::ReleaseRecordBrowser(FSocialOverlayUserRecord& Record, bool bImmediate)
{
	if (!Record.BrowserId.HasValue())
	{
		return;
	}
	if (FBrowserRegistration* Registration = FindBrowser(Record.BrowserId.Get()))
	{
		ReleaseBrowser(*Registration, Platform.Acquire(), bImmediate);
	}
}

// Refreshes each feature that reports state 2, and when the last one answers, queues this same
// step again. The browser opens only on a pass that finds no such feature, so a feature still in
// state 2 after its refresh is refreshed again.
void FSocialOverlayJavascript::RefreshFeaturesAndOpen(QNV_ZelkAccountId Account)
{
	// Shared by the refresh callbacks, which can outlive this call; the one that brings the count
	// to zero continues.
	struct FRefreshes
	{
		int32 Outstanding = 0;
	};
	const TStrongPtr<FRefreshes> Refreshes = MakeStrong<FRefreshes>();
	for (const TStrongPtr<IOverlayFeature>& Feature : FeatureHolder->Features)
	{
		if (Feature->GetState() == 2)
		{
			++Refreshes->Outstanding;
			Feature->Refresh(Account, [Weak = SelfWeak, Refreshes, Account] {
				const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire();
				if (--Refreshes->Outstanding == 0 && Self)
				{
					static_cast<FSocialOverlayJavascript*>(Self.Get())->QueueRefreshStep(Account);
				}
			});
		}
	}
	if (Refreshes->Outstanding == 0)
	{
		OpenOrCheckBrowser(Account);
	}
}

void FSocialOverlayJavascript::QueueRefreshStep(QNV_ZelkAccountId Account)
{
	if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire())
	{
		// Posted rather than called, so the next pass does not run inside a feature's refresh
		// callback.
		PostToCallbackQueue(*Pinned, TCallable<void()>([Weak = SelfWeak, Account] {
			if (const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire())
			{
				static_cast<FSocialOverlayJavascript*>(Self.Get())->RefreshFeaturesAndOpen(Account);
			}
		}));
	}
}

// Does nothing if the account's browser still answers for its settings. Otherwise an empty request
// goes to ApplyDisplaySettings, which opens a browser when there is none.
void FSocialOverlayJavascript::OpenOrCheckBrowser(QNV_ZelkAccountId Account)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TStrongPtr<IPlatformOverlay> Overlay = Pinned ? GetPlatformOverlay(*Pinned) : TStrongPtr<IPlatformOverlay>();
	const FSocialOverlayUserRecord* Record = Users.Find(Account);
	FOverlayDisplaySettings Current;
	if (Overlay && Record && Record->BrowserId.HasValue() && Overlay->GetDisplaySettings(Record->BrowserId.Get(), Current))
	{
		return;
	}
	ApplyDisplaySettings(Account, FRequestedDisplaySettings(), [](QNV_EResult Result) {
		QNV_LOG(LogQNVUI, Log, u"Social Overlay: Initial setup of friends overlay: %s", *ResultCodeToString(Result));
	});
}

// The one path for showing, hiding and opening. While paused it stores the request; otherwise it
// merges in what was stored, then either changes the live browser or starts a load. Fields left
// unset in the request mean "leave as is", so an empty request just makes sure a browser exists.
void FSocialOverlayJavascript::ApplyDisplaySettings(QNV_ZelkAccountId Account, FRequestedDisplaySettings Request,
	FSocialOverlayCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TStrongPtr<IPlatformOverlay> Overlay = Pinned ? GetPlatformOverlay(*Pinned) : TStrongPtr<IPlatformOverlay>();
	if (!Overlay)
	{
		Completion.Invoke(QNV_NotConfigured);
		return;
	}
	FSocialOverlayUserRecord* Record = Users.Find(Account);
	if (!Record)
	{
		Completion.Invoke(QNV_NotFound);
		return;
	}
	// Merged field by field, newest value winning: Visible=true followed by a request with only a
	// hit box leaves both pending. The caller gets QNV_NoChange, as nothing reaches the browser
	// yet.
	if (IsClientPaused())
	{
		if (!Record->PendingDisplaySettings.HasValue())
		{
			Record->PendingDisplaySettings = Request;
		}
		else
		{
			FRequestedDisplaySettings& Pending = Record->PendingDisplaySettings.Get();
			if (Request.Visible.HasValue())
			{
				Pending.Visible = Request.Visible;
			}
			if (Request.ExclusiveInput.HasValue())
			{
				Pending.ExclusiveInput = Request.ExclusiveInput;
			}
			if (Request.HitBox.HasValue())
			{
				Pending.HitBox = Request.HitBox;
			}
		}
		Completion.Invoke(QNV_NoChange);
		return;
	}
	// Here the pending values only fill gaps. With Visible=true and a hit box pending, a request
	// for Visible=false hides the browser and still applies that hit box.
	if (Record->PendingDisplaySettings.HasValue())
	{
		const FRequestedDisplaySettings Pending = Record->PendingDisplaySettings.Get();
		Record->PendingDisplaySettings.Unset();
		if (!Request.Visible.HasValue())
		{
			Request.Visible = Pending.Visible;
		}
		if (!Request.ExclusiveInput.HasValue())
		{
			Request.ExclusiveInput = Pending.ExclusiveInput;
		}
		if (!Request.HitBox.HasValue())
		{
			Request.HitBox = Pending.HitBox;
		}
	}

	// These starting values are not used for a decision: Current is read only after
	// GetDisplaySettings has filled it.
	FOverlayDisplaySettings Current{0, true, true, true, true, {}};
	if (Record->BrowserId.HasValue())
	{
		if (!Overlay->GetDisplaySettings(Record->BrowserId.Get(), Current))
		{
			QNV_LOG(LogQNVUI, Warning, u"Social Overlay: Browser unexpectedly destroyed and will be recreated.");
			// The overlay no longer knows this browser. Clearing the id sends the request down the
			// opening path below.
			Record->BrowserId.Unset();
		}
		else if (!Request.Visible.HasValue())
		{
			// Takes over the present visibility, so an already visible browser still makes this
			// account the CurrentUser below. It equals Current.Visible, so it does not count as a
			// change later.
			Request.Visible = Current.Visible;
		}
	}
	if (Request.Visible.HasValue() && Request.Visible.Get())
	{
		CurrentUser = Account;
		// Once per record; OnShown, by contrast, runs each time the browser goes from hidden to
		// visible.
		if (!Record->FeaturesShown)
		{
			Record->FeaturesShown = true;
			for (const TStrongPtr<IOverlayFeature>& Feature : FeatureHolder->Features)
			{
				Feature->OnFirstShown(PrimaryUser, Account);
			}
		}
	}

	if (Record->BrowserId.HasValue())
	{
		// Only visibility is compared with the current value. A request naming exclusive input or
		// a hit box goes to the overlay even if it repeats what is set.
		if (!Request.ExclusiveInput.HasValue() && !Request.HitBox.HasValue() &&
			(!Request.Visible.HasValue() || Request.Visible.Get() == Current.Visible))
		{
			Completion.Invoke(QNV_NoChange);
			return;
		}
		// Starts from the live settings, so fields nobody asked for keep their values.
		FOverlayDisplaySettings Wanted = Current;
		if (Request.Visible.HasValue())
		{
			Wanted.Visible = Request.Visible.Get();
		}
		if (Request.ExclusiveInput.HasValue())
		{
			Wanted.ExclusiveInput = Request.ExclusiveInput.Get();
		}
		if (Request.HitBox.HasValue())
		{
			const FRequestedHitBox& Box = Request.HitBox.Get();
			Wanted.HitBox = FOverlayHitBox{static_cast<int32>(Box.Left), static_cast<int32>(Box.Top), static_cast<int32>(Box.Right),
				static_cast<int32>(Box.Bottom)};
		}
		if (!Overlay->SetDisplaySettings(Record->BrowserId.Get(), Wanted))
		{
			QNV_LOG(LogQNVUI, Error, u"Social Overlay: Unable to set display settings to change visibility.");
			Completion.Invoke(QNV_UnexpectedError);
			return;
		}
		QNV_LOG(LogQNVUI, Verbose, u"Social Overlay: New DisplaySettings{ Visible(%s) ExclusiveInput(%s) HitBox(%s) }", TrueFalse(Wanted.Visible),
			TrueFalse(Wanted.ExclusiveInput), *HitBoxText(Wanted.HitBox));
		if (Wanted.Visible != Current.Visible)
		{
			// Exclusive input is recorded only together with visibility, the same rule
			// GetVisibility uses; otherwise the two would disagree about a hidden browser.
			SetAppVisibility(*Record, Wanted.Visible, Wanted.ExclusiveInput && Wanted.Visible);
			AppendUpdateReason(*Record, u"visibility change");
			if (Wanted.Visible)
			{
				for (const TStrongPtr<IOverlayFeature>& Feature : FeatureHolder->Features)
				{
					Feature->OnShown(Account);
				}
			}
		}
		Completion.Invoke(QNV_Success);
		return;
	}
	// A browser is already on its way for this account, and a second load would create another.
	if (Record->Loading)
	{
		Completion.Invoke(QNV_AlreadyPending);
		return;
	}
	GetFriendsUrl(Account, [Weak = SelfWeak, Account, Done = std::move(Completion)](const FFriendsUrlLookup& Lookup) mutable {
		if (const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire())
		{
			static_cast<FSocialOverlayJavascript*>(Self.Get())->OpenBrowser(Account, Lookup, std::move(Done));
		}
	});
}

// Repeats the platform, loading and pause checks instead of relying on the caller's, then starts
// the load. Each early exit reports its code and leaves the record without a browser.
void FSocialOverlayJavascript::OpenBrowser(QNV_ZelkAccountId Account, const FFriendsUrlLookup& Lookup, FSocialOverlayCompletion&& Completion)
{
	const FFriendsUrlResult* LoadInfo = Lookup.GetIf<0>();
	if (!LoadInfo)
	{
		QNV_LOG(LogQNVUI, Error, u"Social Overlay: Initial setup of friends overlay failed because unable to get friends url for user: %s",
			*AbbreviateZelkAccountId(Account));
		Completion.Invoke(QNV_UnexpectedError);
		return;
	}
	QNV_LOG(LogQNVUI, Log, u"Social Overlay: Loading: %s", u"<Redacted>");
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned || !GetPlatformOverlay(*Pinned))
	{
		Completion.Invoke(QNV_NotConfigured);
		return;
	}
	FSocialOverlayUserRecord& Record = FindOrAddUserRecord(Account);
	if (Record.Loading)
	{
		Completion.Invoke(QNV_AlreadyPending);
		return;
	}
	// Nothing is queued for this load; SetPaused(false) finds the record without a browser and
	// starts the opening again.
	if (IsClientPaused())
	{
		Completion.Invoke(QNV_NoChange);
		return;
	}
	if (!IsHttpsUrl(LoadInfo->Url))
	{
		QNV_LOG(LogQNVUI, Error, u"Social Overlay: The friends page must be an https address, not '%s'; the overlay stays closed.",
			*SchemeOf(LoadInfo->Url));
		Completion.Invoke(QNV_NotConfigured);
		return;
	}
	// Must be set before CreateBrowser, whose completion can run before it returns and clears the
	// flag. Set afterwards, the flag would stick and further requests would get
	// QNV_AlreadyPending.
	Record.Loading = true;
	// Cancels a waiting retry, so TickLoadRetry does not try to open a browser beside this one.
	Record.RetryDelay.Unset();
	SetAppVisibility(Record, false, false);
	PayloadTimer = 0.0f;
	QNV_LOG(LogQNVUI, Verbose, u"Social Overlay: Initital DisplaySettings{ Visible(%s) ExclusiveInput(%s) HitBox(%s) }", u"FALSE", u"FALSE",
		u"unset");
	TArray<FOverlayStartupScript> Scripts;
	Scripts.Add(FOverlayStartupScript{1, PageScript()});
	CreateBrowser(LoadInfo->Url, TArray<FString>(), Scripts, HiddenSettings(), FOverlayPageOptions(),
		FBrowserStateChange([Weak = SelfWeak](const TStrongPtr<IPlatformInterface>&, FBrowserRegistration& Registration, int32 State) {
			if (const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire())
			{
				static_cast<FSocialOverlayJavascript*>(Self.Get())->OnBrowserState(Registration, State);
			}
		}),
		FBrowserCreated([Weak = SelfWeak, Account, Info = *LoadInfo, Done = std::move(Completion)](const TStrongPtr<IPlatformInterface>& Owner,
							FBrowserRegistration& Registration, int32 Result) mutable {
			const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire();
			if (!Self)
			{
				QNV_LOG(LogQNVUI, Error, u"Social Overlay: Load after destruction.");
				Done.Invoke(QNV_UI_SocialOverlayLoadError);
				ReleaseBrowser(Registration, Owner, false);
				return;
			}
			static_cast<FSocialOverlayJavascript*>(Self.Get())->OnBrowserCreated(Account, Info, Registration, Result, std::move(Done));
		}));
}

// Ends the creation step. Failures report to Completion, then release the registration; on success
// Completion is kept in the page state, since a created browser has not yet loaded its page.
void FSocialOverlayJavascript::OnBrowserCreated(QNV_ZelkAccountId Account, const FFriendsUrlResult& LoadInfo, FBrowserRegistration& Registration,
	int32 Result, FSocialOverlayCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (Result != 0)
	{
		// The load is over, so the mark goes too; left behind, it would make the account's next
		// successful load look like a removed user.
		UsersRemovedDuringLoad.Remove(Account);
		if (FSocialOverlayUserRecord* Record = Users.Find(Account))
		{
			Record->Loading = false;
			if (Result == OverlayErrorNotReady)
			{
				QNV_LOG(LogQNVUI, Warning, u"Social Overlay: Load not ready. will retry in %fs.", static_cast<double>(RetryAfterNotReady));
				// Arms TickLoadRetry. An account without a record has nowhere to keep a delay, so
				// its failure is final.
				Record->RetryDelay = RetryAfterNotReady;
			}
			else
			{
				QNV_LOG(LogQNVUI, Warning, u"Social Overlay: Load failed (%d). will retry in %fs.", Result, static_cast<double>(RetryAfterFailure));
				Record->RetryDelay = RetryAfterFailure;
			}
		}
		else
		{
			QNV_LOG(LogQNVUI, Error, u"Social Overlay: Load failed: %d. Unrecoverable.", Result);
		}
		Completion.Invoke(QNV_UI_SocialOverlayLoadError);
		ReleaseBrowser(Registration, Pinned, false);
		return;
	}
	// Has to come before FindOrAddUserRecord below, which would bring the removed account's record
	// back.
	if (UsersRemovedDuringLoad.Contains(Account))
	{
		UsersRemovedDuringLoad.Remove(Account);
		QNV_LOG(LogQNVUI, Error, u"Social Overlay: The user was removed during load.");
		Completion.Invoke(QNV_InvalidUser);
		ReleaseBrowser(Registration, Pinned, false);
		return;
	}
	if (!Registration.BrowserId.HasValue())
	{
		QNV_LOG(LogQNVUI, Error, u"Social Overlay: Load failed to setup browser state.");
		Completion.Invoke(QNV_UI_SocialOverlayLoadError);
		ReleaseBrowser(Registration, Pinned, false);
		return;
	}
	const TStrongPtr<FOverlayPageState> PageState = MakeStrong<FOverlayPageState>();
	PageState->Account = Account;
	// LoadComplete invokes this at the first finished, failed or closed state, and the flag tells
	// it that a completion is waiting.
	PageState->LoadCompletion = std::move(Completion);
	PageState->bHasLoadCompletion = true;
	Registration.PageState = PageState;
	PayloadTimer = 0.0f;
	const int64 BrowserId = Registration.BrowserId.Get();
	FSocialOverlayUserRecord& Record = FindOrAddUserRecord(Account);
	// An older browser is released while the record still holds its id, because
	// ReleaseRecordBrowser finds it through that id.
	if (Record.BrowserId.HasValue() && Record.BrowserId.Get() != BrowserId)
	{
		ReleaseRecordBrowser(Record, false);
	}
	Record.BrowserId = BrowserId;
	Record.Loading = false;
	Record.LoadInfo = LoadInfo;
	QNV_LOG(LogQNVUI, Log, u"Social Overlay: Load success.");
}

// A completed load keeps the browser. Other states, apart from None, end it: the record is set up
// for reopening, a waiting completion is answered and the registration is released.
void FSocialOverlayJavascript::OnBrowserState(FBrowserRegistration& Registration, int32 State)
{
	FOverlayPageState* PageState = Registration.AsPageState<FOverlayPageState>();
	// Without page state there is no account to act for, as when OnBrowserCreated has not attached
	// it yet.
	if (State == static_cast<int32>(EOverlayBrowserState::None) || !PageState)
	{
		return;
	}
	if (State == static_cast<int32>(EOverlayBrowserState::LoadComplete))
	{
		LoadComplete(*PageState, QNV_Success);
		return;
	}
	// States other than the two failures still end the browser, but count as success for a waiting
	// completion.
	const QNV_EResult Result = State == static_cast<int32>(EOverlayBrowserState::LoadError)		  ? QNV_UI_SocialOverlayLoadError
							   : State == static_cast<int32>(EOverlayBrowserState::UnexpectedFailure) ? QNV_UnexpectedError
																									  : QNV_Success;
	FSocialOverlayUserRecord* Record = Users.Find(PageState->Account);
	// The ids must match: when a replaced browser closes late, the record already points to its
	// successor and must not be reset.
	if (Record && Record->BrowserId.HasValue() && Registration.BrowserId.HasValue() && Record->BrowserId.Get() == Registration.BrowserId.Get())
	{
		QNV_LOG(LogQNVUI, Warning, u"Social Overlay: browser was closed. Reopening...");
		Record->Ready = false;
		// TickLoadRetry reopens after 10 seconds if the record has retries left. Clearing the id
		// is what makes that attempt open a browser rather than adjust the old one.
		Record->RetryDelay = RetryAfterNotReady;
		Record->BrowserId.Unset();
	}
	// The page state goes with the registration: keep it alive through the completion.
	const TStrongPtr<FBrowserPageState> Keep = Registration.PageState;
	LoadComplete(*PageState, Result);
	// Last, because it destroys the entry Registration refers to.
	ReleaseBrowser(Registration, Platform.Acquire(), false);
}

// The first result stays. A page that loaded with QNV_Success and later reports an error keeps
// QNV_Success, and the difference is only logged.
void FSocialOverlayJavascript::LoadComplete(FOverlayPageState& PageState, QNV_EResult Result)
{
	if (!PageState.LoadResult.HasValue())
	{
		PageState.LoadResult = Result;
		UpdateReady(PageState);
	}
	else if (PageState.LoadResult.Get() != Result)
	{
		QNV_LOG(LogQNVUI, Warning, u"Social Overlay: LoadComplete called with new result code: existing '%s'; new '%s'.",
			*ResultCodeToString(PageState.LoadResult.Get()), *ResultCodeToString(Result));
	}
	if (PageState.bHasLoadCompletion)
	{
		// Moved out and the flag cleared before the call, so a completion that leads back here is
		// not invoked twice.
		const FSocialOverlayCompletion Completion = std::move(PageState.LoadCompletion);
		PageState.LoadCompletion = FSocialOverlayCompletion();
		PageState.bHasLoadCompletion = false;
		Completion.Invoke(PageState.LoadResult.Get());
	}
}

// Collects why the page needs an update, joined by ";": "a" then "b" gives "a;b". Returns false,
// and drops the reason, when no page state exists to hold it.
bool FSocialOverlayJavascript::AppendUpdateReason(FSocialOverlayUserRecord& Record, const TCHAR* Reason)
{
	FOverlayPageState* PageState = PageStateOf(Record);
	if (!PageState)
	{
		return false;
	}
	// Reasons that end in ";" already ("HotKey Pressed;") are not doubled.
	if (!PageState->Reasons.IsEmpty() && !PageState->Reasons.EndsWith(u";"))
	{
		PageState->Reasons += u";";
	}
	PageState->Reasons += Reason;
	PayloadTimer = 0.0f;
	return true;
}

// Counts down each record's delay and retries those that run out: 10 seconds at 0.5 per tick is
// due on the twentieth tick. The delay is cleared when it fires, and a new failure has to set it
// again.
void FSocialOverlayJavascript::TickLoadRetry(float DeltaSeconds)
{
	const FTraceScope Trace("Zelk::Farlink::FSocialOverlayJavascript::TickLoadRetry");
	// Gathered first and applied after the walk, because ApplyDisplaySettings can lead to
	// FindOrAddUserRecord and change Users under the loop.
	TArray<std::pair<QNV_ZelkAccountId, int32>> Due;
	for (auto& Pair : Users)
	{
		FSocialOverlayUserRecord& Record = Pair.Value;
		if (Record.RetryCount >= MaxRetries || !Record.RetryDelay.HasValue())
		{
			continue;
		}
		Record.RetryDelay.Get() -= DeltaSeconds;
		if (Record.RetryDelay.Get() <= 0.0f)
		{
			Record.RetryDelay.Unset();
			// Counted when the attempt starts, whatever its outcome.
			++Record.RetryCount;
			Due.Add(std::make_pair(Pair.Key, Record.RetryCount));
		}
	}
	for (const auto& Entry : Due)
	{
		const QNV_ZelkAccountId Account = Entry.first;
		const int32 Count = Entry.second;
		ApplyDisplaySettings(Account, FRequestedDisplaySettings(), [Count](QNV_EResult Result) {
			QNV_LOG(LogQNVUI, Log, u"Social Overlay: Retry[%d] setup of friends overlay: %s", Count, *ResultCodeToString(Result));
		});
	}
}

void FSocialOverlayJavascript::Tick(float DeltaSeconds)
{
	const FTraceScope Trace("Zelk::Farlink::FSocialOverlayJavascript::Tick");
	// Retry delays stand still during a pause and go on from the same value afterwards.
	if (IsClientPaused())
	{
		return;
	}
	TickPayload(DeltaSeconds);
	TickLoadRetry(DeltaSeconds);
	for (const TStrongPtr<IOverlayFeature>& Feature : FeatureHolder->Features)
	{
		Feature->Tick(DeltaSeconds);
	}
}

// Reports what the overlay really shows and corrects the stored app section to match. The overlay
// is asked only if the section says visible or exclusive; a section that says hidden is taken at
// its word.
void FSocialOverlayJavascript::GetVisibility(FSocialOverlayUserRecord& Record, bool& bOutVisible, bool& bOutExclusiveInput)
{
	bool bStoredVisible = false;
	bool bStoredExclusive = false;
	if (Record.BrowserId.HasValue() && Record.State.AppInfo.Record.HasValue())
	{
		const FSocialOverlayAppInfo& App = Record.State.AppInfo.Record.Get();
		bStoredVisible = App.Visible.HasValue() && App.Visible.Get();
		bStoredExclusive = App.ExclusiveInput.HasValue() && App.ExclusiveInput.Get();
	}
	// Both stay false if the overlay is missing or no longer knows the browser.
	bOutVisible = false;
	bOutExclusiveInput = false;
	if (!bStoredVisible && !bStoredExclusive)
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (const TStrongPtr<IPlatformOverlay> Overlay = Pinned ? GetPlatformOverlay(*Pinned) : TStrongPtr<IPlatformOverlay>())
	{
		FOverlayDisplaySettings Settings;
		if (Overlay->GetDisplaySettings(Record.BrowserId.Get(), Settings))
		{
			bOutVisible = Settings.Visible;
			// A hidden browser does not count as holding exclusive input, even if the overlay's
			// flag is still set.
			bOutExclusiveInput = Settings.ExclusiveInput && Settings.Visible;
		}
		else
		{
			QNV_LOG(LogQNVUI, Warning, u"Social Overlay: Browser unexpectedly destroyed and will be recreated.");
			Record.BrowserId.Unset();
		}
	}
	// Set only on a difference, so an unchanged section is left untouched.
	if (bOutVisible != bStoredVisible || bOutExclusiveInput != bStoredExclusive)
	{
		SetAppVisibility(Record, bOutVisible, bOutExclusiveInput);
	}
}

// Pausing hides each visible browser and saves what to restore in PendingDisplaySettings. Resuming
// shows those again and opens browsers for accounts without one. On resume IsClientPaused must
// already be false, or ApplyDisplaySettings would just store the request again.
void FSocialOverlayJavascript::SetPaused(bool bPaused)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TStrongPtr<IPlatformOverlay> Overlay = Pinned ? GetPlatformOverlay(*Pinned) : TStrongPtr<IPlatformOverlay>();
	// The loop works on copied keys and looks each record up afresh, because the calls inside it
	// can change Users.
	TArray<QNV_ZelkAccountId> Accounts;
	for (const auto& Pair : Users)
	{
		Accounts.Add(Pair.Key);
	}
	for (const QNV_ZelkAccountId Account : Accounts)
	{
		FSocialOverlayUserRecord* Record = Users.Find(Account);
		if (!Record)
		{
			continue;
		}
		if (bPaused)
		{
			if (!Overlay)
			{
				continue;
			}
			bool bVisible = false;
			bool bExclusive = false;
			if (Record->BrowserId.HasValue())
			{
				GetVisibility(*Record, bVisible, bExclusive);
			}
			// The id is tested again because GetVisibility clears it when the overlay has lost the
			// browser.
			if (!bVisible || !Record->BrowserId.HasValue())
			{
				QNV_LOG(LogQNVUI, Log, u"Social Overlay: Paused while hidden. (account: %s)", *AbbreviateZelkAccountId(Account));
				continue;
			}
			FOverlayDisplaySettings Settings;
			if (Overlay->GetDisplaySettings(Record->BrowserId.Get(), Settings))
			{
				// Added to what is already pending, and only as true: a hit box waiting there is
				// kept, and flags that are off now do not overwrite it.
				FRequestedDisplaySettings Pending = Record->PendingDisplaySettings.HasValue() ? Record->PendingDisplaySettings.Get()
																							   : FRequestedDisplaySettings();
				if (Settings.Visible)
				{
					Pending.Visible = true;
				}
				if (Settings.ExclusiveInput)
				{
					Pending.ExclusiveInput = true;
				}
				Record->PendingDisplaySettings = Pending;
			}
			// After the save above, since the overlay's current settings are lost from here on.
			Overlay->SetDisplaySettings(Record->BrowserId.Get(), HiddenSettings());
			SetAppVisibility(*Record, false, false);
			QNV_LOG(LogQNVUI, Warning, u"Social Overlay: Forcibly hidden while pausing. (account: %s)", *AbbreviateZelkAccountId(Account));
			continue;
		}
		if (!Record->BrowserId.HasValue())
		{
			QNV_LOG(LogQNVUI, Log, u"Social Overlay: Retry initial load after being paused. (account: %s)", *AbbreviateZelkAccountId(Account));
			RefreshFeaturesAndOpen(Account);
			continue;
		}
		// Anything pending without Visible=true stays stored until the account's next
		// ApplyDisplaySettings merges it.
		if (Record->PendingDisplaySettings.HasValue() && Record->PendingDisplaySettings.Get().Visible.HasValue() &&
			Record->PendingDisplaySettings.Get().Visible.Get())
		{
			QNV_LOG(LogQNVUI, Log, u"Social Overlay: Showing after being paused. (account: %s)", *AbbreviateZelkAccountId(Account));
			// The request is passed by value, so ApplyDisplaySettings can clear the pending copy
			// while working on it.
			ApplyDisplaySettings(Account, Record->PendingDisplaySettings.Get(), [](QNV_EResult) {});
		}
		else
		{
			QNV_LOG(LogQNVUI, Log, u"Social Overlay: Still hidden after being paused. (account: %s)", *AbbreviateZelkAccountId(Account));
		}
	}
}

// Takes back the hotkey and input listener, closes the browsers, then shuts down the features. Ids
// are cleared as they are given back, so a second call does not unregister them twice.
void FSocialOverlayJavascript::Shutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FSocialOverlayJavascript::Shutdown");
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	if (const TStrongPtr<IPlatformOverlay> Overlay = GetPlatformOverlay(*Pinned))
	{
		if (HotkeyId.HasValue())
		{
			Overlay->UnregisterHotkey(HotkeyId.Get());
			HotkeyId.Unset();
		}
		if (InputListenerId.HasValue())
		{
			Overlay->RemoveInputStateListener(InputListenerId.Get());
			InputListenerId.Unset();
		}
	}
	// Walks a snapshot of ids, since each release removes an entry from the map.
	for (const int64 BrowserId : BrowserIds())
	{
		if (FBrowserRegistration* Registration = FindBrowser(BrowserId))
		{
			// Immediate, so closing does not depend on the callback queue being run again.
			ReleaseBrowser(*Registration, Pinned, true);
		}
	}
	// Last to first, so a feature shuts down before those that precede it in the list.
	for (int32 Index = FeatureHolder->Features.Num() - 1; Index >= 0; --Index)
	{
		FeatureHolder->Features[Index]->Shutdown();
	}
	FeatureHolder->Features.Reset();
}
} // namespace Zelk::Farlink
