// The social overlay's accounts and features: an account's record when it logs in (account,
// application, game and hot-key sections, its display name and identities) and out, the product
// user's login, the show and hide requests, and the page's report of its state listener.
#include "UI/SocialOverlayJavascript.h"

#include "AccountUtil.h"
#include "Async/PostedCompletions.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "Misc/ResultCodeText.h"
#include "Misc/SdkClock.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformOverlay.h"
#include "Platform/UserAccountInfo.h"
#include "UI/UIClient.h"
#include "qnv_auth.h"

#include <algorithm>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The section of the SDK's ini file that the constructor reads the page address and the default
// combinations from.
const TCHAR* const ConfigSection = u"UIClient";

// The account section's platform code from the platform's name.
uint8 PlatformCodeOf(const FString& PlatformName)
{
	struct FCode
	{
		const TCHAR* Name;
		ESocialOverlayPlatform Code;
	};
	// Names are stored in upper case to match the upper-cased input, so "win" and "WIN" give the
	// same code. MAC shares the code of IOS, and a name outside the table falls through to
	// Unknown.
	static constexpr FCode Codes[] = {{u"XBL", ESocialOverlayPlatform::Xbl}, {u"PSN", ESocialOverlayPlatform::Psn},
		{u"SWT", ESocialOverlayPlatform::Nintendo}, {u"AND", ESocialOverlayPlatform::Android}, {u"IOS", ESocialOverlayPlatform::Ios},
		{u"MAC", ESocialOverlayPlatform::Ios}, {u"WIN", ESocialOverlayPlatform::Windows}};
	const FString Upper = PlatformName.ToUpper();
	for (const FCode& Code : Codes)
	{
		if (Upper == Code.Name)
		{
			return static_cast<uint8>(Code.Code);
		}
	}
	return static_cast<uint8>(ESocialOverlayPlatform::Unknown);
}
} // namespace

FSocialOverlayJavascript::FSocialOverlayJavascript(const TWeakRef<IPlatformInterface>& InPlatform, THashMap<FString, int32>&& InFeatureNames)
	: FJavascriptBridge(InPlatform)
	, FeatureNames(std::move(InFeatureNames))
	, FeatureHolder(MakeStrong<FOverlayFeatureHolder>())
{
	// Each value is read into its member. The two default combinations are what the toggle setters
	// fall back on when asked for 0.
	if (GConfig)
	{
		GConfig->GetString(ConfigSection, u"FriendsUrl", FriendsUrl, GSdkIniName);
		GConfig->GetInt(ConfigSection, u"DefaultKeyCombination", DefaultKeyCombination);
		GConfig->GetInt(ConfigSection, u"DefaultButtonCombination", DefaultButtonCombination);
	}
}

FSocialOverlayJavascript::~FSocialOverlayJavascript() = default;

// Gives null when the platform is gone or its UI component is not an FUIClient, so callers test
// the result.
FUIClient* FSocialOverlayJavascript::GetUIClient(const TStrongPtr<IPlatformInterface>& Pinned) const
{
	return Pinned ? dynamic_cast<FUIClient*>(Pinned->GetUI().Get()) : nullptr;
}

bool FSocialOverlayJavascript::IsClientPaused() const
{
	const FUIClient* Client = GetUIClient(Platform.Acquire());
	return Client && Client->IsPaused();
}

// Adds the page's method first and then registers the objects with the overlay. Without a platform
// or an overlay it reports QNV_NotConfigured.
QNV_EResult FSocialOverlayJavascript::RegisterPageObjects()
{
	AddObjectMethod(FString(u"social"), FString(u"onStatesListenerUpdated"),
		FJavascriptMethod([Weak = SelfWeak](const TStrongPtr<IPlatformInterface>&, FBrowserRegistration& Registration, const FJavascriptCall& Call) {
			// The method holds this object weakly. A call that arrives after the object has gone
			// is answered with QNV_NotFound.
			const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire();
			return Self ? static_cast<FSocialOverlayJavascript*>(Self.Get())->OnStatesListenerUpdated(Registration, Call)
						: FJavascriptMethodResult(TOneOfIndex<0>{}, QNV_NotFound);
		}));
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TStrongPtr<IPlatformOverlay> Overlay = Pinned ? GetPlatformOverlay(*Pinned) : TStrongPtr<IPlatformOverlay>();
	return Overlay ? RegisterObjects(*Overlay) : QNV_NotConfigured;
}

// The page calls this when it starts or stops listening for state. It records the flag, works out
// readiness again and makes a payload due. Just the first argument is read.
FJavascriptMethodResult FSocialOverlayJavascript::OnStatesListenerUpdated(FBrowserRegistration& Registration, const FJavascriptCall& Call)
{
	FOverlayPageState* PageState = Registration.AsPageState<FOverlayPageState>();
	if (!PageState)
	{
		return FJavascriptMethodResult(TOneOfIndex<0>{}, QNV_NotFound);
	}
	// (registered flag, features): the flag is 1 or 0, or a boolean from another page.
	const FJsonTypedValue* Flag = Call.Arguments.Num() > 0 ? &Call.Arguments[0] : nullptr;
	bool bRegistered = false;
	// A number from the page may arrive as a double or as an integer, so both are accepted beside
	// a boolean, and nonzero means registered. A missing flag or another type is refused before
	// the page state is touched.
	if (Flag && Flag->GetType() == static_cast<int32>(EJsonTypedValueType::Bool))
	{
		bRegistered = Flag->GetBool();
	}
	else if (Flag && Flag->GetType() == static_cast<int32>(EJsonTypedValueType::Double))
	{
		bRegistered = Flag->GetDouble() != 0.0;
	}
	else if (Flag && Flag->GetType() == static_cast<int32>(EJsonTypedValueType::Int32))
	{
		bRegistered = Flag->GetInt32() != 0;
	}
	else
	{
		return FJavascriptMethodResult(TOneOfIndex<0>{}, QNV_InvalidParameters);
	}
	// The count is set and not added to, so registering twice still leaves 1 and one unregistering
	// call brings it to 0.
	PageState->ListenerCount = bRegistered ? 1 : 0;
	UpdateReady(*PageState);
	// A page that registered wants its state: the next tick sends it.
	PayloadTimer = 0.0f;
	return FJavascriptMethodResult(TOneOfIndex<0>{}, QNV_Success);
}

// Ready needs both a listener and a successful load, which can come in either order.
// PostHotkeyEvent reads it to choose between updating the page's section and recording a request.
void FSocialOverlayJavascript::UpdateReady(FOverlayPageState& PageState)
{
	FSocialOverlayUserRecord* Record = Users.Find(PageState.Account);
	// The page must be the one in the browser that the record now holds. A late report from a
	// replaced page leaves Ready as it is.
	if (Record && Record->BrowserId.HasValue() && FindBrowser(Record->BrowserId.Get()) &&
		FindBrowser(Record->BrowserId.Get())->PageState.Get() == &PageState)
	{
		Record->Ready = PageState.ListenerCount > 0 && PageState.LoadResult.HasValue() && PageState.LoadResult.Get() == QNV_Success;
	}
}

// Makes a record when the account has none. Code that must tell known accounts from unknown ones,
// such as ShowSocialOverlay, uses Users.Find instead.
FSocialOverlayUserRecord& FSocialOverlayJavascript::FindOrAddUserRecord(QNV_ZelkAccountId Account)
{
	return *Users.GetOrInsert(Account);
}

// Fills the account's sections from the platform, then starts the lookups for its display name and
// identities, and last refreshes the features and opens the page. The sections are set before the
// lookups, so an answer is merged into a filled record.
void FSocialOverlayJavascript::AddUser(QNV_ZelkAccountId Account)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	// The first account becomes primary and resets the features shared by all accounts. This must
	// run before the record is added, since it depends on Users being empty. OnProductUserResolved
	// relies on it to start over.
	if (Users.IsEmpty())
	{
		PrimaryUser = Account;
		FeatureHolder->ResetToDefault();
		FeatureHolder->Enabled.RemoveAll(DisabledFeatures);
		for (const TStrongPtr<IOverlayFeature>& Feature : FeatureHolder->Features)
		{
			// The holder owns the features, so they get a weak reference back to it; a strong one
			// would form a cycle that never frees either.
			Feature->Init(Pinned, TWeakRef<FOverlayFeatureHolder>(FeatureHolder), TCallable<double()>([] { return MonotonicSeconds(); }));
		}
	}

	FSocialOverlayAccountInfo AccountInfo;
	AccountInfo.Id = Account;
	AccountInfo.Platform = PlatformCodeOf(Pinned->GetPlatformName());
	if (const IAuthComponent* Auth = dynamic_cast<const IAuthComponent*>(Pinned->GetAuth().Get()))
	{
		const TMaybe<FUserAuthRecord> AuthRecord = Auth->FindUserAuthRecord(Account);
		// The token is optional. Without an authentication record or a token, AuthToken stays
		// unset and the rest of the section is still sent.
		if (AuthRecord.HasValue() && AuthRecord.Get().Token.HasValue())
		{
			AccountInfo.AuthToken = AuthRecord.Get().Token.Get().AccessToken;
		}
	}

	FSocialOverlayAppInfo App;
	App.Locale = Pinned->GetActiveLocale(Account);
	App.Visible = false;
	App.ExclusiveInput = false;
	const FUIClient* Client = GetUIClient(Pinned);
	// Values above 3 are sent as 3. Without a UI client the bottom right corner is used.
	App.DisplayPreference = static_cast<uint8>(std::min(Client ? Client->GetNotificationLocationPreference() : QNV_UNL_BottomRight, 3));
	// This platform reports no launch from the maker's store.
	App.LaunchPlatform = static_cast<uint8>(ESocialOverlayLaunchPlatform::Unknown);

	FSocialOverlayUserRecord& Record = FindOrAddUserRecord(Account);
	Record.State.AccountInfo.Set(AccountInfo);
	Record.State.AppInfo.Set(App);
	FSocialOverlayHotkeyInfo Hotkey;
	// Names the binding of the device now in use. Pressed stays unset, since no key has moved for
	// this account yet.
	Hotkey.Name = TOverlayList<FString>{InputType == 0 ? KeyCombinationNames(BoundKeyCombination) : ButtonCombinationNames(BoundButtonCombination)};
	Record.State.HotkeyInfo.Set(Hotkey);
	// An existing game section is kept and just the product's id and name are replaced in it.
	FSocialOverlayGameInfo Game = Record.State.GameInfo.Record.HasValue() ? Record.State.GameInfo.Record.Get() : FSocialOverlayGameInfo::Default();
	Game.AppId = Pinned->GetProductId();
	Game.AppName = Pinned->GetProductName();
	Record.State.GameInfo.Set(Game);

	RequestDisplayName(Account, [Weak = SelfWeak, Account](QNV_EResult Result, const FString& DisplayName) {
		const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		if (Result != QNV_Success)
		{
			QNV_LOG(LogQNVUI, Error, u"Failed to retrieve display name (error: %s)", *ResultCodeToString(Result));
		}
		FSocialOverlayAccountInfo Update;
		// Merged after a failure too, with the empty name that RequestDisplayName passes along
		// with an error.
		Update.DisplayName = DisplayName;
		static_cast<FSocialOverlayJavascript*>(Self.Get())->MergeAccountUpdate(Account, Update);
	});
	GatherIdentities(Account);
	RefreshFeaturesAndOpen(Account);
}

// Resolves the account, picks a logged-in local account to ask on behalf of, and queries the user
// information through it. If the platform is already gone at the start, it returns without calling
// Completion.
void FSocialOverlayJavascript::RequestDisplayName(QNV_ZelkAccountId Account, TCallable<void(QNV_EResult, const FString&)>&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	FAccountUtil::ResolveToZelkAccount(Pinned, FAccountUniqueId(TOneOfIndex<1>{}, Account),
		[WeakPlatform = Platform, Done = std::move(Completion)](FZelkAccountOrResult Resolution) {
			// Index 1 of the result is the error and index 0 the account, so the dereference of
			// index 0 below is valid once this test has passed.
			if (const QNV_EResult* Error = Resolution.GetIf<1>())
			{
				Done.Invoke(*Error, FString());
				return;
			}
			const TStrongPtr<IPlatformInterface> Owner = WeakPlatform.Acquire();
			const IAuthComponent* Auth = Owner ? dynamic_cast<const IAuthComponent*>(Owner->GetAuth().Get()) : nullptr;
			QNV_ZelkAccountId Local = nullptr;
			// The query needs a logged-in account to run as, and the first one found will do. It
			// need not be the account whose name is wanted.
			for (QNV_ZelkAccountId Candidate : Auth ? Auth->GetAccounts() : TArray<QNV_ZelkAccountId>())
			{
				const TMaybe<FUserAuthRecord> Record = Auth->FindUserAuthRecord(Candidate);
				if (Record.HasValue() && Record.Get().LoginStatus == QNV_LS_LoggedIn)
				{
					Local = Candidate;
					break;
				}
			}
			IUserInfoComponent* UserInfo = Owner ? dynamic_cast<IUserInfoComponent*>(Owner->GetUserInfo().Get()) : nullptr;
			if (!Local || !UserInfo)
			{
				Done.Invoke(QNV_UnexpectedError, FString());
				return;
			}
			UserInfo->QueryUserInfoIfNeeded(Local, *Resolution.GetIf<0>(),
				[Done](QNV_EResult Result, const FUserAccountInfo* Info) {
					// A success without information is turned into QNV_NotFound, so the caller
					// never sees success without a name.
					if (Result != QNV_Success || !Info)
					{
						Done.Invoke(Result == QNV_Success ? QNV_NotFound : Result, FString());
						return;
					}
					if (Info->DisplayName.HasValue())
					{
						Done.Invoke(QNV_Success, Info->DisplayName.Get());
						return;
					}
					// With no display name on the account itself, the first linked account that
					// has one supplies it.
					for (const FLinkedAccountInfo& Linked : Info->LinkedAccounts)
					{
						if (Linked.DisplayName.HasValue())
						{
							Done.Invoke(QNV_Success, Linked.DisplayName.Get());
							return;
						}
					}
					Done.Invoke(QNV_NotFound, FString());
				});
		});
}

// Copies the fields that are set in Update over the stored section and leaves the others alone.
// The display name and the identities arrive separately, in either order, and neither wipes out
// the other.
void FSocialOverlayJavascript::MergeAccountUpdate(QNV_ZelkAccountId Account, const FSocialOverlayAccountInfo& Update)
{
	// Delivered through the UI client: its social overlay may have been replaced or dropped.
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FUIClient* Client = GetUIClient(Pinned);
	const TStrongPtr<FSocialOverlayJavascript> Overlay = Client ? Client->GetSocialOverlay() : TStrongPtr<FSocialOverlayJavascript>();
	if (!Overlay)
	{
		return;
	}
	TOverlaySingle<FSocialOverlayAccountInfo>& Section = Overlay->FindOrAddUserRecord(Account).State.AccountInfo;
	// Works on a copy and stores it with Set in one step, so the section receives the merged
	// result as a whole.
	FSocialOverlayAccountInfo Merged = Section.Record.HasValue() ? Section.Record.Get() : FSocialOverlayAccountInfo::Default();
	if (Update.Id.HasValue())
	{
		Merged.Id = Update.Id;
	}
	if (Update.DisplayName.HasValue())
	{
		Merged.DisplayName = Update.DisplayName;
	}
	if (Update.AuthToken.HasValue())
	{
		Merged.AuthToken = Update.AuthToken;
	}
	if (Update.DisplayNameSource.HasValue())
	{
		Merged.DisplayNameSource = Update.DisplayNameSource;
	}
	if (Update.Platform.HasValue())
	{
		Merged.Platform = Update.Platform;
	}
	if (Update.Identities.HasValue())
	{
		Merged.Identities = Update.Identities;
	}
	Section.Set(Merged);
}

void FSocialOverlayJavascript::GatherIdentities(QNV_ZelkAccountId Account)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	// Every integrated platform answers once; the last answer completes the list. The identities
	// they give have no kind of their own in the page's document, so only the account itself is
	// listed; a platform without integrated platforms counts as one answer at once.
	struct FGathering
	{
		int32 Outstanding = 0;
	};
	// Shared by the callbacks, which can outlive this call; the last one to go frees the counter.
	const TStrongPtr<FGathering> Gathering = MakeStrong<FGathering>();
	// Asks for the display name again for the identity entry. A failed lookup still lists the
	// account, just without a name.
	const auto Finish = [Weak = SelfWeak, Account] {
		const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		static_cast<FSocialOverlayJavascript*>(Self.Get())
			->RequestDisplayName(Account, [Weak, Account](QNV_EResult Result, const FString& DisplayName) {
				const TStrongPtr<FJavascriptBridge> Owner = Weak.Acquire();
				if (!Owner)
				{
					return;
				}
				FSocialOverlayIdentity Own;
				Own.Identity = FAccountIdVariant(Account);
				if (Result == QNV_Success)
				{
					Own.DisplayName = DisplayName;
				}
				FSocialOverlayAccountInfo Update;
				Update.Identities = TOverlayList<FSocialOverlayIdentity>{{Own}};
				static_cast<FSocialOverlayJavascript*>(Owner.Get())->MergeAccountUpdate(Account, Update);
			});
	};
	const TArray<TStrongPtr<IIntegratedPlatform>>& Integrated = Pinned->GetIntegratedPlatforms();
	if (Integrated.IsEmpty())
	{
		Finish();
		return;
	}
	// The full count is set before the first request. If a callback ran during its own request and
	// the count were built up step by step, it would reach 0 too early. With two platforms it goes
	// 2, 1, 0 and Finish runs once.
	Gathering->Outstanding = Integrated.Num();
	for (int32 Index = 0; Index < Integrated.Num(); ++Index)
	{
		FAccountUtil::GetAsIntegratedPlatformAccountId(Pinned, Account, TMaybe<FInternedName>(), [Gathering, Finish](FIntegratedAccountOrResult) {
			if (--Gathering->Outstanding == 0)
			{
				Finish();
			}
		});
	}
}

// Drops the account from the user pointers, the features and the map, then releases its browser.
// The features are told even when the account has no record.
void FSocialOverlayJavascript::RemoveUser(QNV_ZelkAccountId Account)
{
	if (CurrentUser == Account)
	{
		// Cleared and not replaced here; CurrentAccountForEvent picks another account at the next
		// hot-key event.
		CurrentUser = nullptr;
	}
	if (PrimaryUser == Account)
	{
		PrimaryUser = nullptr;
	}
	for (const TStrongPtr<IOverlayFeature>& Feature : FeatureHolder->Features)
	{
		Feature->OnUserRemoved(Account);
	}
	FSocialOverlayUserRecord* Found = Users.Find(Account);
	if (!Found)
	{
		return;
	}
	// The record is moved out and erased before its browser is released, so a lookup made during
	// the release no longer finds the account.
	FSocialOverlayUserRecord Record = std::move(*Found);
	Users.Remove(Account);
	if (Record.BrowserId.HasValue())
	{
		ReleaseRecordBrowser(Record, false);
	}
	else if (Record.Loading)
	{
		UsersRemovedDuringLoad.Add(Account);
	}
	// With two or more records left the first in map order becomes primary; with one left it stays
	// empty (only the order of re-adding depends on it).
	if (!PrimaryUser && Users.Num() >= 2)
	{
		PrimaryUser = Users.begin()->Key;
	}
}

// Offers the login to each feature until one answers 1, which makes all accounts be removed and
// added again. A failed resolution is ignored.
void FSocialOverlayJavascript::OnProductUserResolved(QNV_ProductUserId ProductUser, const TOneOf<QNV_ZelkAccountId, QNV_EResult>& Resolution)
{
	const QNV_ZelkAccountId* Account = Resolution.GetIf<0>();
	if (!Account)
	{
		return;
	}
	FOverlayFeatureSet Features = FOverlayFeatureSet::Default();
	Features.RemoveAll(DisabledFeatures);
	for (const TStrongPtr<IOverlayFeature>& Feature : FeatureHolder->Features)
	{
		if (Feature->OnProductUserLogin(Features, *Account, ProductUser) == 1)
		{
			// Saved first, because RemoveUser clears PrimaryUser and may promote another. With
			// accounts A, B and C and A primary, removing A promotes B, and removing B then leaves
			// it empty.
			const QNV_ZelkAccountId Primary = PrimaryUser;
			TArray<QNV_ZelkAccountId> Known;
			// The keys are copied because RemoveUser erases from Users.
			for (const auto& Pair : Users)
			{
				Known.Add(Pair.Key);
			}
			for (QNV_ZelkAccountId Each : Known)
			{
				RemoveUser(Each);
			}
			if (Primary)
			{
				// Added first, while Users is empty, so AddUser makes it primary again. With B
				// primary among A, B and C the order is B, A, C. With no primary, the first of
				// Known takes the role.
				AddUser(Primary);
			}
			for (QNV_ZelkAccountId Each : Known)
			{
				if (Each != Primary)
				{
					AddUser(Each);
				}
			}
			// Leaves at once, because adding the first account again called ResetToDefault on the
			// holder whose list this loop is walking.
			return;
		}
	}
}

// Keeps one completion for the page's load and folds later ones into it. Each new one wraps the
// chain so far, so three requests are answered in the order they were made. bHasLoadCompletion
// tells whether one is waiting and must change together with LoadCompletion.
void FSocialOverlayJavascript::ChainCompletion(FOverlayPageState& PageState, FSocialOverlayCompletion&& Completion)
{
	if (PageState.bHasLoadCompletion)
	{
		// Both wait for the load: the earlier request and this one get its result.
		PageState.LoadCompletion = FSocialOverlayCompletion([First = std::move(PageState.LoadCompletion), Second = std::move(Completion)](QNV_EResult Result) {
			First.Invoke(Result);
			Second.Invoke(Result);
		});
	}
	else
	{
		PageState.LoadCompletion = std::move(Completion);
		PageState.bHasLoadCompletion = true;
	}
}

// With a page, the completion is chained and the toggle is played. While paused or without a page,
// the wish is kept in ShowRequested and the caller is told QNV_AlreadyPending at once.
void FSocialOverlayJavascript::ShowSocialOverlay(QNV_ZelkAccountId Account, FSocialOverlayCompletion&& Completion)
{
	FSocialOverlayUserRecord* Record = Users.Find(Account);
	if (!Record)
	{
		QNV_LOG(LogQNVUI, Error, u"ShowSocialOverlay() called on unknown account (%s).", *AbbreviateZelkAccountId(Account));
		Completion.Invoke(QNV_NotFound);
		return;
	}
	if (IsClientPaused())
	{
		QNV_LOG(LogQNVUI, Log, u"ShowSocialOverlay() called while paused.  Recording to allow the event to be processed when unpaused.");
		Record->ShowRequested = true;
		Completion.Invoke(QNV_AlreadyPending);
		return;
	}
	FOverlayPageState* PageState = PageStateOf(*Record);
	if (Record->LoadInfo.HasValue() && PageState)
	{
		QNV_LOG(LogQNVUI, Log, u"ShowSocialOverlay() called with existing browser instance.  Pushing state to overlay.");
		// Chained before the toggle is played, so that the completion is in place for whatever the
		// toggle sets off.
		ChainCompletion(*PageState, std::move(Completion));
		SetVisibleByToggle(Account, true);
		// The toggle may have released the browser.
		if (FSocialOverlayUserRecord* Still = Users.Find(Account))
		{
			// A load that has already ended will not answer the new completion by itself, so its
			// stored result is delivered now. Without a result yet, the completion waits for the
			// load.
			if (FOverlayPageState* Page = PageStateOf(*Still); Page && Page->LoadResult.HasValue())
			{
				LoadComplete(*Page, Page->LoadResult.Get());
			}
		}
		return;
	}
	QNV_LOG(LogQNVUI, Warning,
		u"ShowSocialOverlay() called without an existing browser instance.  Recording to allow the event to be processed when the browser exists.");
	Record->ShowRequested = true;
	Completion.Invoke(QNV_AlreadyPending);
}

// Hiding something that has no page is a success, unlike showing it, since nothing is on screen to
// take away.
void FSocialOverlayJavascript::HideSocialOverlay(QNV_ZelkAccountId Account, FSocialOverlayCompletion&& Completion)
{
	FSocialOverlayUserRecord* Record = Users.Find(Account);
	if (!Record)
	{
		QNV_LOG(LogQNVUI, Error, u"HideSocialOverlay() not processed because the account is unknown.");
		Completion.Invoke(QNV_NotFound);
		return;
	}
	QNV_LOG(LogQNVUI, Log, u"HideSocialOverlay() clearing.");
	// Cleared before looking for a page, so a show request recorded earlier is cancelled even when
	// no browser exists.
	Record->ShowRequested = false;
	FOverlayPageState* PageState = PageStateOf(*Record);
	if (Record->LoadInfo.HasValue() && PageState)
	{
		QNV_LOG(LogQNVUI, Log, u"HideSocialOverlay() forwarding hide event to overlay.");
		ChainCompletion(*PageState, std::move(Completion));
		SetVisibleByToggle(Account, false);
		// Looked up again after the toggle, for the same reason as in ShowSocialOverlay.
		if (FSocialOverlayUserRecord* Still = Users.Find(Account))
		{
			if (FOverlayPageState* Page = PageStateOf(*Still); Page && Page->LoadResult.HasValue())
			{
				LoadComplete(*Page, Page->LoadResult.Get());
			}
		}
		return;
	}
	QNV_LOG(LogQNVUI, Log, u"HideSocialOverlay() called without an existing browser instance. Nothing done.");
	Completion.Invoke(QNV_Success);
}

// Both outputs are set to false first, so they hold defined values even when the account is
// unknown.
QNV_EResult FSocialOverlayJavascript::GetVisibilityOf(QNV_ZelkAccountId Account, bool& bOutVisible, bool& bOutExclusiveInput)
{
	bOutVisible = false;
	bOutExclusiveInput = false;
	FSocialOverlayUserRecord* Record = Users.Find(Account);
	if (!Record)
	{
		return QNV_NotFound;
	}
	GetVisibility(*Record, bOutVisible, bOutExclusiveInput);
	return QNV_Success;
}

bool FSocialOverlayJavascript::HasUsers() const
{
	return !Users.IsEmpty();
}

void FSocialOverlayJavascript::UpdateNotificationLocation(int32 Location)
{
	// The location belongs to the client, so each account's section gets it, capped at 3 as in
	// AddUser. Setting the timer to 0 makes the change due at the next tick; with no accounts the
	// timer is left alone.
	for (auto& Pair : Users)
	{
		TOverlaySingle<FSocialOverlayAppInfo>& Section = Pair.Value.State.AppInfo;
		FSocialOverlayAppInfo App = Section.Record.HasValue() ? Section.Record.Get() : FSocialOverlayAppInfo();
		App.DisplayPreference = static_cast<uint8>(std::min(Location, 3));
		Section.Set(App);
		PayloadTimer = 0.0f;
	}
}

bool FSocialOverlayJavascript::IsFeatureEnabled(int32 Feature) const
{
	// The enabled set is reset when the first account is added, with DisabledFeatures taken out,
	// so the answer can change at that point.
	return FeatureHolder->Enabled.Contains(Feature);
}
} // namespace Zelk::Farlink
