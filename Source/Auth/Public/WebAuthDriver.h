// IWebAuthDriver: what shows the account service's sign-in page for a web-authentication session
// (Private/Linux/WebAuthSession.h) and hands back the address the page finally redirected to. The
// platform has no system web-authentication sheet: the default driver opens the page in the user's
// browser and receives the redirect on a loopback listener; tests install one of their own with
// SetWebAuthDriverOverride (TestSupport's driver fetches the page from the backend emulator).
//
// Threads as each operation says; the session owns its driver (TStrongPtr).
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
// What a driver hands back: the callback URL the page redirected to, or a result code (the user
// gave up, the attempt timed out, the page could not be shown).
using FWebAuthRedirect = TOneOf<FString, QNV_EResult>;
using FWebAuthRedirectCompletion = TCallable<void(const FWebAuthRedirect&)>;

class IWebAuthDriver
{
public:
	virtual ~IWebAuthDriver() = default;
	// Whether the driver can receive a redirect to RedirectUrl; asked on the ticking thread before
	// every Start.
	virtual bool CanReceive(const FString& RedirectUrl) const = 0;
	// Shows the page at Url and calls OnDone once, on any thread, with the address the page
	// redirected to (it begins with CallbackScheme) or a failure; ticking thread. A new Start ends
	// the attempt still running without calling its OnDone.
	virtual void Start(const FString& Url, const FString& CallbackScheme, const FString& RedirectUrl, FWebAuthRedirectCompletion&& OnDone) = 0;
	// Ends the attempt still running without calling its OnDone; once it returns, no OnDone of this
	// driver runs or will run. Ticking thread.
	virtual void Cancel() = 0;
};

// Installs the driver that sessions made afterwards by CreateDefault use (null: each makes its own
// loopback driver) and returns the one it replaces. For tests; ticking thread.
TStrongPtr<IWebAuthDriver> SetWebAuthDriverOverride(TStrongPtr<IWebAuthDriver> Driver);
} // namespace Zelk::Farlink
