// The engine core's notifications of the library's life: start-up, broadcast once the library's
// initialisation has its configuration and logging, and the two shutdown notifications, broadcast
// at teardown once the modules are shut down (first OnPreShutdown, then OnShutdown). Bindings run
// on the thread that initialises and shuts the library down, which owns the delegates; the library
// itself binds none of them.
#pragma once

#include "Delegates/MultiDelegate.h"

struct FCoreLifecycleDelegates
{
	using FNotification = TMultiDelegate<void()>;

	// Each made on first use and kept until the process ends.
	static FNotification& OnStartup();
	static FNotification& OnPreShutdown();
	static FNotification& OnShutdown();

	// The application is about to lose (OnApplicationWillDeactivate) or has got back
	// (OnApplicationHasReactivated) its audio: the mixer suspends and resumes its output on them.
	// Nothing in the library raises them; an embedding that needs suspend and resume on an
	// interruption broadcasts them on the thread that owns the mixer's streams.
	static FNotification& OnApplicationWillDeactivate();
	static FNotification& OnApplicationHasReactivated();
};
