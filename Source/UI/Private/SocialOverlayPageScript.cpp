// The social overlay page's side of the state bridge and the pass that talks to it: the script
// every overlay page starts with (window.qnv, which the page registers its state listener with),
// and the payload pass, paced from the tick, that sends each loaded page with a listener its
// account's changed state through window.qnv.notifyStateListeners.
#include "UI/SocialOverlayJavascript.h"

#include "Async/PostedCompletions.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformOverlay.h"

namespace Zelk::Farlink
{
namespace
{
constexpr float PayloadInterval = 1.0f;
} // namespace

const FString& FSocialOverlayJavascript::PageScript()
{
	// The page's side of the state bridge: window.qnv for the page, which calls back into
	// window.qd.social (the "social" object) whenever its state listener changes. Never destroyed:
	// a pending delivery may still read it during static destruction.
	static const FString* const Script = new FString(
		u"(function (G) {\n"
		u"  'use strict';\n"
		u"  var callback = null;\n"
		u"  var features = ['account', 'achievements', 'application', 'friends', 'game', 'leaderboards', 'platform-requests', "
		u"'presence'];\n"
		u"  function onStatesListenerUpdated() {\n"
		u"    if (!G.qd || !G.qd.social || typeof G.qd.social.onStatesListenerUpdated !== 'function') {\n"
		u"      throw new Error('Expected a window.qd.social.onStatesListenerUpdated to exist.');\n"
		u"    }\n"
		u"    G.qd.social.onStatesListenerUpdated(callback ? 1 : 0, features);\n"
		u"  }\n"
		u"  function registerStatesListener(listener, wanted) {\n"
		u"    if (typeof listener !== 'function') {\n"
		u"      throw new Error('Expected a function in registerStatesListener.');\n"
		u"    }\n"
		u"    if (callback) {\n"
		u"      throw new Error('A callback has already been registered.');\n"
		u"    }\n"
		u"    if (Array.isArray(wanted)) {\n"
		u"      features = wanted;\n"
		u"    }\n"
		u"    callback = listener;\n"
		u"    onStatesListenerUpdated();\n"
		u"  }\n"
		u"  function unregisterStatesListener(listener) {\n"
		u"    if (callback === listener) {\n"
		u"      callback = null;\n"
		u"    }\n"
		u"    onStatesListenerUpdated();\n"
		u"  }\n"
		u"  function notifyStateListeners() {\n"
		u"    if (callback) {\n"
		u"      callback.apply(null, arguments);\n"
		u"    }\n"
		u"  }\n"
		u"  G.qnv = {registerStatesListener: registerStatesListener, unregisterStatesListener: unregisterStatesListener,\n"
		u"    notifyStateListeners: notifyStateListeners};\n"
		u"})(window);\n");
	return *Script;
}

void FSocialOverlayJavascript::TickPayload(float DeltaSeconds)
{
	const FTraceScope Trace("Zelk::Farlink::FSocialOverlayJavascript::TickPayload");
	if (Users.IsEmpty())
	{
		return;
	}
	PayloadTimer -= DeltaSeconds;
	if (PayloadTimer > 0.0f)
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TStrongPtr<IPlatformOverlay> Overlay = Pinned ? GetPlatformOverlay(*Pinned) : TStrongPtr<IPlatformOverlay>();
	const bool bPaused = IsClientPaused();
	bool bAllDone = true;
	for (const int64 BrowserId : BrowserIds())
	{
		FBrowserRegistration* Registration = FindBrowser(BrowserId);
		// Pinned: a failed delivery may release the registration.
		const TStrongPtr<FBrowserPageState> Pin = Registration ? Registration->PageState : TStrongPtr<FBrowserPageState>();
		FOverlayPageState* PageState = dynamic_cast<FOverlayPageState*>(Pin.Get());
		if (!PageState || PageState->ListenerCount <= 0)
		{
			continue;
		}
		if (bPaused)
		{
			QNV_LOG(LogQNVUI, VeryVerbose, u"Payload send skipped while paused.");
			bAllDone = false;
			continue;
		}
		FSocialOverlayUserRecord* Record = Users.Find(PageState->Account);
		if (!Registration->BrowserId.HasValue() || !Overlay || !Record)
		{
			continue;
		}
		if (!Record->Ready)
		{
			QNV_LOG(LogQNVUI, VeryVerbose, u"Payload send skipped while the overlay is not ready.");
			bAllDone = false;
			continue;
		}
		FSocialOverlayStateDiff Diff;
		FString Reason;
		if (PageState->NeedsInitialization)
		{
			PageState->NeedsInitialization = false;
			BuildFullStateDiff(Diff, PageState->LastSent, Record->State, FeatureHolder->Enabled);
			Reason = FString(u"[initialization]");
		}
		else
		{
			BuildUpdateDiff(Diff, PageState->LastSent, Record->State, FeatureHolder->Enabled);
			Reason = FString(u"[update]");
		}
		Reason += PageState->Reasons;
		PageState->Reasons = FString();
		PruneOneShotState(Record->State);
		const QNV_ZelkAccountId Account = PageState->Account;
		if (Record->ShowRequested)
		{
			Record->ShowRequested = false;
			QNV_LOG(LogQNVUI, Log, u"Unprocessed user requested show detected.  Triggering the show event now.");
			PostToCallbackQueue(*Pinned, TCallable<void()>([Weak = SelfWeak, Account] {
				if (const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire())
				{
					static_cast<FSocialOverlayJavascript*>(Self.Get())->SetVisibleByToggle(Account, true);
				}
			}));
		}
		const TArray<FJsonTypedValue> Payload = BuildSocialOverlayPayload(Diff, Reason);
		if (Payload.IsEmpty())
		{
			continue;
		}
		const FJsonTypedValue Document(Payload);
		TInlineStringBuilder<1024> Script;
		Script.Append(u"window.qnv.notifyStateListeners(");
		AppendJavascriptText(Script, &Document);
		Script.Append(u")");
		// The script carries the access token: it is never logged.
		Overlay->ExecuteJavascript(BrowserId, FString(Script.GetData(), Script.Len()),
			FJavascriptCompletion([Weak = SelfWeak, Account](bool bSuccess, const FString& Error) {
				const TStrongPtr<FJavascriptBridge> Self = Weak.Acquire();
				if (bSuccess || !Self)
				{
					return;
				}
				QNV_LOG(LogQNVUI, Error, u"Social overlay state update failed (closing the social overlay): %s", *Error);
				FSocialOverlayJavascript* Overlay = static_cast<FSocialOverlayJavascript*>(Self.Get());
				if (FSocialOverlayUserRecord* Record = Overlay->Users.Find(Account))
				{
					Overlay->ReleaseRecordBrowser(*Record, false);
				}
			}));
		if (!Diff.bMorePending)
		{
			bAllDone = false;
		}
	}
	if (bAllDone)
	{
		PayloadTimer = PayloadInterval;
	}
}
} // namespace Zelk::Farlink
