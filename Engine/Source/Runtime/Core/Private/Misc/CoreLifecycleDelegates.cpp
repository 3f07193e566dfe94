/*
 * Hands out one process-wide notification for each lifecycle event. Each accessor builds its
 * object on the first call, as a function-local static, so a static initialiser elsewhere can bind
 * without relying on the order in which source files are initialised.
 */
#include "Misc/CoreLifecycleDelegates.h"

FCoreLifecycleDelegates::FNotification& FCoreLifecycleDelegates::OnStartup()
{
	static FNotification Notification;
	return Notification;
}

FCoreLifecycleDelegates::FNotification& FCoreLifecycleDelegates::OnPreShutdown()
{
	static FNotification Notification;
	return Notification;
}

FCoreLifecycleDelegates::FNotification& FCoreLifecycleDelegates::OnShutdown()
{
	static FNotification Notification;
	return Notification;
}

FCoreLifecycleDelegates::FNotification& FCoreLifecycleDelegates::OnApplicationWillDeactivate()
{
	static FNotification Notification;
	return Notification;
}

FCoreLifecycleDelegates::FNotification& FCoreLifecycleDelegates::OnApplicationHasReactivated()
{
	static FNotification Notification;
	return Notification;
}
