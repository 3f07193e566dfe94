// FJavascriptBridge: the library's side of web pages shown in browsers of the platform's overlay
// interface (IPlatformOverlay). It opens browsers and keeps one registration per browser it opened,
// shows named JavaScript objects to the pages and runs the native handler of each page call,
// answering it with a value or a failure, closes browsers, and writes FJsonTypedValue trees as
// JavaScript literal text for the scripts the library runs in a page.
//
// Two users: the social overlay derives from it, and the commerce checkout keeps one of its own for
// its "purchaseflow" object. The bridge is always held by a TStrongPtr (BindSelf after MakeStrong);
// everything it hands the overlay interface holds it weakly and does nothing once it is gone.
// Ticking thread only, handlers included.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Json/JsonTypedValue.h"
#include "Platform/PlatformOverlay.h"
#include "String/FString.h"
#include "String/StringBuilder.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
class IPlatformInterface;
class FJavascriptBridge;

// What a user of the bridge keeps per browser (the social overlay's page state, the checkout's
// purchase page state): a registration owns one through this base, and each user casts back to
// the type it attached (AsPageState).
class FBrowserPageState
{
public:
	virtual ~FBrowserPageState() = default;
};

// One browser the bridge opened. The registration in the bridge's map lives until ReleaseBrowser;
// a failed creation hands its handler a temporary one without a browser id.
struct FBrowserRegistration
{
	TMaybe<int64> BrowserId;
	// 0 when none.
	uint64 StateListenerId = 0;
	TStrongPtr<FBrowserPageState> PageState;
	TWeakRef<FJavascriptBridge> Bridge;

	// The page state as the type its user attached, or null when there is none or it is another.
	template <typename TPageState>
	TPageState* AsPageState() const
	{
		return dynamic_cast<TPageState*>(PageState.Get());
	}
};

// A handler's answer: a result code (alternative 0) or a value (alternative 1). QNV_Success is
// answered to the page as a success without a value; any other code as a failure.
using FJavascriptMethodResult = TOneOf<QNV_EResult, FJsonTypedValue>;
// A page call's handler: the pinned platform, the registration of the calling browser, the call.
using FJavascriptMethod =
	TCallable<FJavascriptMethodResult(const TStrongPtr<IPlatformInterface>&, FBrowserRegistration&, const FJavascriptCall&)>;
// A browser's state changes (EOverlayBrowserState values) for a registered browser.
using FBrowserStateChange = TCallable<void(const TStrongPtr<IPlatformInterface>&, FBrowserRegistration&, int32)>;
// A creation's outcome: 0 with the stored registration, or the overlay's error (1 without an overlay
// interface) with a temporary registration.
using FBrowserCreated = TCallable<void(const TStrongPtr<IPlatformInterface>&, FBrowserRegistration&, int32)>;

class FJavascriptBridge
{
public:
	// Bucket index of a browser id: the high half times 23 plus the low half.
	struct FBrowserIdTraits
	{
		static uint32 Hash(int64 Id) { return static_cast<uint32>(static_cast<uint64>(Id) >> 32) * 23u + static_cast<uint32>(Id); }
		static bool Equals(int64 A, int64 B) { return A == B; }
	};
	// An object's methods by name, without regard to ASCII case.
	struct FJavascriptObject
	{
		THashMap<FString, FJavascriptMethod> Methods;
	};

	explicit FJavascriptBridge(const TWeakRef<IPlatformInterface>& InPlatform);
	virtual ~FJavascriptBridge();
	FJavascriptBridge(const FJavascriptBridge&) = delete;
	FJavascriptBridge& operator=(const FJavascriptBridge&) = delete;

	// Gives the bridge its weak self reference; call once, right after MakeStrong.
	void BindSelf(const TStrongPtr<FJavascriptBridge>& Self) { SelfWeak = Self; }

	// Declares Method of the object ObjectName (names without regard to ASCII case; a second
	// declaration replaces the handler). RegisterObjects shows the object to pages.
	void AddObjectMethod(const FString& ObjectName, const FString& MethodName, FJavascriptMethod&& Handler);
	// Shows every declared object not shown yet; QNV_NotConfigured at the first the overlay refuses.
	QNV_EResult RegisterObjects(IPlatformOverlay& Overlay);

	// Opens a browser on Url. Without an overlay interface Created runs at once with 1; otherwise it
	// runs once the overlay answered (not when the bridge is gone by then).
	void CreateBrowser(const FString& Url, const TArray<FString>& FirstList, const TArray<FOverlayStartupScript>& StartupScripts,
		const FOverlayDisplaySettings& Settings, const FOverlayPageOptions& PageOptions, FBrowserStateChange&& StateHandler,
		FBrowserCreated&& Created);
	// Closes the registration's browser and removes its state listener (at once, or from the
	// completion-callback queue on a later tick), and forgets the registration in its bridge. The
	// registration may be the one stored in the bridge: it is not touched after the removal.
	static void ReleaseBrowser(FBrowserRegistration& Registration, const TStrongPtr<IPlatformInterface>& Platform, bool bImmediate);
	// The registration of BrowserId, or null; valid until the bridge's browsers change.
	FBrowserRegistration* FindBrowser(int64 BrowserId);

	// Runs the handler of a page call to ObjectName and answers the call through the overlay
	// interface: a value or QNV_Success as a success, any other code (QNV_NotFound for an unknown
	// browser, object or method) as a failure with null.
	void DispatchCall(const TStrongPtr<IPlatformInterface>& Platform, const FString& ObjectName, const FJavascriptCall& Call);

	// The value as JavaScript literal text without blanks: null and no value as "null", strings
	// quoted, numbers in the JSON writer's number text (NaN and the infinities as their JavaScript
	// names), arrays and objects in order, any other kind "undefined".
	static FString ToJavascriptText(const FJsonTypedValue* Value);
	static void AppendJavascriptText(FStringBuilder& Out, const FJsonTypedValue* Value);
	// Text between double quotes with quote, backslash, the units below 0x20 and the line and
	// paragraph separators escaped; null gives an empty pair of quotes.
	static FString QuoteJavascriptString(const TCHAR* Text, int32 Length);
	static void AppendQuotedJavascriptString(FStringBuilder& Out, const TCHAR* Text, int32 Length);

	const TWeakRef<IPlatformInterface>& GetPlatformRef() const { return Platform; }
	int32 NumBrowsers() const { return Browsers.Num(); }
	// Visits every registration; Visit must not add or remove browsers.
	template <typename TVisit>
	void ForEachBrowser(TVisit&& Visit)
	{
		for (auto& Pair : Browsers)
		{
			Visit(Pair.Value);
		}
	}
	// The ids of every registered browser, for walks that release browsers.
	TArray<int64> BrowserIds() const;

protected:
	TWeakRef<FJavascriptBridge> SelfWeak;
	TWeakRef<IPlatformInterface> Platform;

private:
	THashMap<int64, FBrowserRegistration, FBrowserIdTraits> Browsers;
	THashMap<FString, FJavascriptObject> Objects;
	TArray<FString> RegisteredObjects;
};
} // namespace Zelk::Farlink
