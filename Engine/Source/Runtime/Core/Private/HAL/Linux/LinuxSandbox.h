// The layout of the file sandbox under one root directory, and the path checks that keep every
// mapped path inside it. A sandbox is a value: build it once and read it from any thread.
#pragma once

#include "CoreTypes.h"
#include "HAL/LinuxSandbox.h"
#include "String/FString.h"

class FLinuxSandbox
{
public:
	// Root is an absolute directory; "\" counts as "/" and trailing "/" are dropped. An empty or
	// relative root gives an unusable sandbox whose directories are all empty.
	explicit FLinuxSandbox(const FString& Root);

	// The library's data directory of the current user; empty when the user has none.
	static FString DefaultRoot();

	bool IsUsable() const { return !Root.IsEmpty(); }
	const FString& GetRoot() const { return Root; }
	const FString& GetBundleDirectory() const { return BundleDirectory; }
	const FString& GetCookedDataDirectory() const { return CookedDataDirectory; }
	const FString& GetDocumentsDirectory() const { return DocumentsDirectory; }
	const FString& GetLibraryDirectory() const { return LibraryDirectory; }
	const FString& GetCachesDirectory() const { return CachesDirectory; }

	// Makes the root and every sandbox directory that is missing (mode 0700); true when all exist.
	bool CreateDirectories() const;

	// True when Path is the root or lies beneath it, written with "/" and without "." or ".."
	// components, so it needs no mapping.
	bool Contains(const FString& Path) const { return IsUsable() && LiesBeneath(Path, Root); }

	// True when Path is Directory (absolute, without a trailing "/") or lies beneath it, written
	// with "/" and without "." or ".." components below it.
	static bool LiesBeneath(const FString& Path, const FString& Directory);

	// The system path of an engine path beneath Base, one of this sandbox's directories: Path as
	// it is when it already lies inside the root (after "\" became "/"); otherwise Path with every
	// ".." removed (engine paths climb with "../", which means nothing inside the sandbox),
	// lower-cased when asked, joined beneath Base. Empty when the sandbox is unusable.
	FString MapBeneath(const TCHAR* Path, const FString& Base, bool bLowerCase) const;

	// Base + "/" + Relative with "\" read as "/", empty and "." components dropped and each ".."
	// taking back the component before it. False, with OutPath empty, when a ".." would climb
	// above Base. A leading "/" of Relative does not leave Base either.
	static bool JoinInside(const FString& Base, const FString& Relative, FString& OutPath);

private:
	FString Root;
	FString BundleDirectory;
	FString CookedDataDirectory;
	FString DocumentsDirectory;
	FString LibraryDirectory;
	FString CachesDirectory;
};

