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
