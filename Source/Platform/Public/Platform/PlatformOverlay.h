// IPlatformOverlay: the platform's embedded-browser service, as the UI client, the social overlay
// and the commerce checkout use it. The platform holds it in OverlayPtr (GetOverlay), built by the
// factory's "Overlay" row; this platform builds none, so GetOverlay answers empty and every caller
// takes its branch for a missing overlay. Callers fetch it per use and keep no reference.
//
// Every handler given here is called on the ticking thread. Handlers outlive the call that gave
// them: callers capture weak references and do nothing once their owner is gone.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Json/JsonTypedValue.h"
#include "Platform/PlatformComponent.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "qnv_ui.h"

namespace Zelk::Farlink
{
class IPlatformInterface;

// A browser's state, one numbering for every caller. The social overlay reads every state but
// None and LoadComplete as the browser gone; the checkout reads them as its page statuses
// (BeginLoad, EndLoad, LoadError, Closed, Crashed).
enum class EOverlayBrowserState : int32
{
	// A load began.
	None = 0,
	LoadComplete = 1,
	LoadError = 2,
	Closed = 3,
	UnexpectedFailure = 4,
};

// CreateBrowser's error when the overlay cannot open browsers yet (a later attempt may succeed).
// The checkout reads it as its "opened" status 1.
inline constexpr int32 OverlayErrorNotReady = 1;

struct FOverlayHitBox
{
	int32 Left = 0;
	int32 Top = 0;
	int32 Right = 0;
	int32 Bottom = 0;

	friend bool operator==(const FOverlayHitBox&, const FOverlayHitBox&) = default;
};

struct FOverlayDisplaySettings
{
	int32 Mode = 0;
	// Two flags of the overlay's own; callers carry them through unchanged.
	bool bFlag1 = false;
	bool bFlag2 = false;
	bool Visible = false;
	bool ExclusiveInput = false;
	TMaybe<FOverlayHitBox> HitBox;
};

// One script the browser runs at start-up; the meaning of Kind belongs to the overlay (the social
// overlay's page script is kind 1).
struct FOverlayStartupScript
{
	int32 Kind = 0;
	FString Script;
};

// The commerce page's options: eight booleans and one optional value, whose meaning belongs to the
// overlay. The social overlay passes them all false and unset.
struct FOverlayPageOptions
{
	bool Options[8] = {false, false, false, false, false, false, false, false};
	TMaybe<int64> Value;
};

// A call the page made to a registered JavaScript object: the method, the browser it came from,
// the id to answer it with (CompleteJavascriptCall) and its arguments.
struct FJavascriptCall
{
	FString MethodName;
	int64 BrowserId = 0;
	uint64 CallId = 0;
	TArray<FJsonTypedValue> Arguments;
};

// The pressed controller buttons of an input-state report sit in its second field.
struct FOverlayInputState
{
	uint32 Flags = 0;
	uint32 Buttons = 0;
};

// The browser id of a new browser (alternative 0) or the overlay's error (alternative 1).
using FCreateBrowserResult = TOneOf<int64, int32>;
using FCreateBrowserCompletion = TCallable<void(const FCreateBrowserResult&)>;
using FJavascriptCallHandler = TCallable<void(const TWeakRef<IPlatformInterface>&, const FJavascriptCall&)>;
// Success, or failure with the error text.
using FJavascriptCompletion = TCallable<void(bool, const FString&)>;
using FBrowserStateHandler = TCallable<void(int64, int32)>;
using FHotkeyHandler = TCallable<void(int32, bool)>;
using FInputStateHandler = TCallable<void(const FOverlayInputState&)>;
using FDisplaySettingsHandler = TCallable<void(bool, bool)>;

class IPlatformOverlay : public IComponent
{
public:
	// Opens a browser on Url with the first list and the start-up scripts, shown as Settings, with
	// the page options. Completion runs once, later: the browser id, or an error
	// (OverlayErrorNotReady when the overlay is not ready yet).
	virtual void CreateBrowser(const FString& Url, const TArray<FString>& FirstList, const TArray<FOverlayStartupScript>& StartupScripts,
		const FOverlayDisplaySettings& Settings, const FOverlayPageOptions& PageOptions, FCreateBrowserCompletion&& Completion) = 0;
	// Shows an object of that name with those methods to every page; the handler gets each call.
	// 0 when bound, else a failure code.
	virtual int32 RegisterJavascriptObject(const FString& ObjectName, const TArray<FString>& MethodNames, FJavascriptCallHandler&& Handler) = 0;
	// Answers a page call once: success with Value (null for none), or failure.
	virtual void CompleteJavascriptCall(uint64 CallId, bool bSuccess, const FJsonTypedValue* Value, TCallable<void()>&& Completion) = 0;
	// The handler hears every browser's states (EOverlayBrowserState values).
	virtual uint64 AddBrowserStateListener(FBrowserStateHandler&& Handler) = 0;
	virtual void RemoveBrowserStateListener(uint64 ListenerId) = 0;
	virtual void CloseBrowser(int64 BrowserId) = 0;
	// Runs Script in the browser; Completion runs once, later.
	virtual void ExecuteJavascript(int64 BrowserId, const FString& Script, FJavascriptCompletion&& Completion) = 0;
	// False when the browser no longer exists or refused.
	virtual bool SetDisplaySettings(int64 BrowserId, const FOverlayDisplaySettings& Settings) = 0;
	// Fills InOutSettings; false when the browser no longer exists.
	virtual bool GetDisplaySettings(int64 BrowserId, FOverlayDisplaySettings& InOutSettings) = 0;
	virtual int64 RegisterHotkey(int32 KeyCombination, FHotkeyHandler&& Handler) = 0;
	virtual void UnregisterHotkey(int64 HotkeyId) = 0;
	// 0 on failure.
	virtual int64 AddInputStateListener(FInputStateHandler&& Handler) = 0;
	virtual void RemoveInputStateListener(int64 ListenerId) = 0;
	// The handler gets (visible, exclusive input) on every change; 0 on failure.
	virtual uint64 AddDisplaySettingsListener(FDisplaySettingsHandler&& Handler) = 0;
	virtual void RemoveDisplaySettingsListener(uint64 ListenerId) = 0;
	// Registers the application's memory-monitor callback; its notification id.
	virtual uint64 AddMemoryMonitor(const QNV_UI_AddNotifyMemoryMonitorOptions& Options, void* ClientData,
		QNV_UI_OnMemoryMonitorCallback Callback) = 0;
	virtual void RemoveMemoryMonitor(uint64 NotificationId) = 0;
};

// The platform's overlay interface; empty when it has none.
TStrongPtr<IPlatformOverlay> GetPlatformOverlay(const IPlatformInterface& Platform);
} // namespace Zelk::Farlink
