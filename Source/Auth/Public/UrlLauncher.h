// How the Auth flows open a web address in the user's browser: a small seam with the two answers
// the flows rely on (can the address be opened; was it opened). The platform's launcher stands
// behind it by default (Private/Linux/PlatformUrlLauncher.h); tests install a recording launcher
// (TestSupport) in its place.
//
// Install and use on the ticking thread; the launcher must outlive its installation.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
class IUrlLauncher
{
public:
	virtual ~IUrlLauncher() = default;
	// Whether the address is one the launcher can open at all (asked before opening it).
	virtual bool CanOpenUrl(const FString& Url) = 0;
	// Opens the address; false with the reason ("LaunchURL cancelled by delegate", "unable to open
	// url") in OutError, which is emptied on success.
	virtual bool OpenUrl(const FString& Url, FString& OutError) = 0;
};

// The launcher in use: the installed one, else the platform's.
IUrlLauncher& GetUrlLauncher();
// Installs Launcher (null puts the platform's back) and returns the one it replaces (null for the
// platform's).
IUrlLauncher* SetUrlLauncher(IUrlLauncher* Launcher);

// Installs a launcher for its own life and puts the previous one back.
class FScopedUrlLauncher
{
public:
	explicit FScopedUrlLauncher(IUrlLauncher& Launcher)
		: Previous(SetUrlLauncher(&Launcher))
	{
	}
	~FScopedUrlLauncher() { SetUrlLauncher(Previous); }
	FScopedUrlLauncher(const FScopedUrlLauncher&) = delete;
	FScopedUrlLauncher& operator=(const FScopedUrlLauncher&) = delete;

private:
	IUrlLauncher* Previous = nullptr;
};
} // namespace Zelk::Farlink
