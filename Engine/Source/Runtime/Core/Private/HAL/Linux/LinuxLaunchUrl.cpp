#include "HAL/PlatformProcess.h"

#include "HAL/LaunchUrlText.h"
#include "HAL/Linux/LinuxPlatform.h"
#include "HAL/PlatformLog.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "String/CharConversion.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <new>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
FLinuxPlatform::FUrlOpener GUrlOpener = &FLinuxPlatform::OpenUrlWithXdgOpen;

// Children started for addresses that have not been collected yet. A browser helper normally
// exits at once; one still running when the table is full is left for the system to collect.
constexpr int32 MaxPendingChildren = 8;
std::mutex GPendingChildrenMutex;
pid_t GPendingChildren[MaxPendingChildren] = {};

// Collects the children that have finished, so none stays behind as a zombie. Only our own
// children are waited for, never the application's.
void CollectFinishedChildren()
{
	for (pid_t& Child : GPendingChildren)
	{
		if (Child > 0)
		{
			const pid_t Result = waitpid(Child, nullptr, WNOHANG);
			// Finished, or already collected by someone else (ECHILD).
			if (Result == Child || (Result < 0 && errno == ECHILD))
			{
				Child = 0;
			}
		}
	}
}

void RememberChild(pid_t Child)
{
	for (pid_t& Slot : GPendingChildren)
	{
		if (Slot == 0)
		{
			Slot = Child;
			return;
		}
	}
}
} // namespace

bool FLinuxPlatform::OpenUrlWithXdgOpen(const UTF8CHAR* Url)
{
	if (!Url)
	{
		return false;
	}
	posix_spawn_file_actions_t Actions;
	posix_spawnattr_t Attributes;
	if (posix_spawn_file_actions_init(&Actions) != 0)
	{
		return false;
	}
	if (posix_spawnattr_init(&Attributes) != 0)
	{
		posix_spawn_file_actions_destroy(&Actions);
		return false;
	}
	// The browser must not inherit the game's sockets and files.
	bool bPrepared = posix_spawn_file_actions_addclosefrom_np(&Actions, 3) == 0;
	sigset_t NoSignals;
	sigemptyset(&NoSignals);
	bPrepared = bPrepared && posix_spawnattr_setsigmask(&Attributes, &NoSignals) == 0
		&& posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK) == 0;

	char Program[] = "xdg-open";
	char* Arguments[] = {Program, const_cast<char*>(Url), nullptr};
	bool bStarted = false;
	if (bPrepared)
	{
		std::lock_guard<std::mutex> Lock(GPendingChildrenMutex);
		CollectFinishedChildren();
		pid_t Child = 0;
		if (posix_spawnp(&Child, Program, &Actions, &Attributes, Arguments, environ) == 0)
		{
			RememberChild(Child);
			bStarted = true;
		}
	}
	posix_spawnattr_destroy(&Attributes);
	posix_spawn_file_actions_destroy(&Actions);
	return bStarted;
}

FLinuxPlatform::FUrlOpener FLinuxPlatform::SetUrlOpener(FUrlOpener Opener)
{
	const FUrlOpener Previous = GUrlOpener;
	GUrlOpener = Opener ? Opener : &FLinuxPlatform::OpenUrlWithXdgOpen;
	return Previous;
}

FShouldLaunchUrl& FPlatformProcess::GetShouldLaunchUrlDelegate()
{
	// Never destroyed: the HTTP module may unbind it during teardown, after static destructors.
	alignas(FShouldLaunchUrl) static unsigned char Storage[sizeof(FShouldLaunchUrl)];
	static FShouldLaunchUrl* const Delegate = ::new (Storage) FShouldLaunchUrl();
	return *Delegate;
}

bool FPlatformProcess::CanLaunchURL(const TCHAR* Url)
{
	return IsLaunchableWebUrl(Url);
}

bool FPlatformProcess::LaunchURL(const TCHAR* Url, FString* OutError)
{
	const TCHAR* Address = Url ? Url : u"";
	{
		const FString Logged = RedactUrlForLog(Address);
		QNV_LOG(LogLinux, Log, PlatformLogText::LaunchUrl, *Logged, u"");
	}

	const TCHAR* Error = nullptr;
	const FShouldLaunchUrl& ShouldLaunch = GetShouldLaunchUrlDelegate();
	// A check whose object is gone answers false: the address stays closed.
	if (ShouldLaunch.IsBound() && !ShouldLaunch.Execute(Address))
	{
		Error = PlatformErrorText::LaunchUrlCancelled;
	}
	else if (!IsLaunchableWebUrl(Address) || !GUrlOpener(FWideToUtf8(Address).Get()))
	{
		Error = PlatformErrorText::UnableToOpenUrl;
	}

	if (OutError)
	{
		*OutError = Error ? FString(Error) : FString();
	}
	return Error == nullptr;
}
