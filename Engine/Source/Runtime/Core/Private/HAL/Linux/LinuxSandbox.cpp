/*
 * Turns engine paths into system paths beneath one root directory and makes the directories that
 * lie there. The constructor derives the fixed directories from the root; an unusable root leaves
 * them empty, and mapping then returns an empty path. MapBeneath returns a path already inside the
 * root with only its slashes changed, and strips and joins the others beneath the given base.
 */
#include "HAL/Linux/LinuxSandbox.h"

#include "Containers/Array.h"
#include "HAL/Linux/LinuxDataDirectory.h"
#include "String/CharConversion.h"

#include <cerrno>
#include <sys/stat.h>

namespace
{
bool IsDirectory(const UTF8CHAR* Path)
{
	struct stat Status;
	return stat(Path, &Status) == 0 && S_ISDIR(Status.st_mode);
}
} // namespace

bool MakeDirectoryTree(const FString& Path)
{
	FWideToUtf8 Utf8(*Path);
	if (Path.IsEmpty() || !Utf8.Get())
	{
		return false;
	}
	if (IsDirectory(Utf8.Get()))
	{
		return true;
	}
	// Walks the path once, making each prefix that ends before a "/" and then the whole path.
	TArray<UTF8CHAR> Prefix;
	Prefix.Append(Utf8.Get(), Utf8.Length() + 1);
	UTF8CHAR* Text = Prefix.GetData();
	for (int32 Index = 1; Index <= Utf8.Length(); ++Index)
	{
		if (Text[Index] != '/' && Text[Index] != 0)
		{
			continue;
		}
		// Repeated and trailing slashes end no new prefix: "/a//b/" makes "/a" and then "/a//b".
		if (Text[Index - 1] == '/')
		{
			continue;
		}
		const UTF8CHAR Saved = Text[Index];
		Text[Index] = 0;
		// EEXIST is accepted because a prefix may exist already or be made by another thread
		// meanwhile; the check at the end rejects a plain file in that place.
		if (mkdir(Text, 0700) != 0 && errno != EEXIST)
		{
			return false;
		}
		Text[Index] = Saved;
	}
	return IsDirectory(Utf8.Get());
}

FLinuxSandbox::FLinuxSandbox(const FString& InRoot)
{
	FString Normalized = InRoot;
	Normalized.ReplaceCharInPlace(u'\\', u'/');
	// Trailing slashes go, so "/data/app//" becomes "/data/app"; a lone "/" is kept for the test
	// below to refuse.
	while (Normalized.Len() > 1 && Normalized[Normalized.Len() - 1] == u'/')
	{
		Normalized = FString(*Normalized, Normalized.Len() - 1);
	}
	if (Normalized.IsEmpty() || Normalized[0] != u'/' || Normalized.Len() == 1)
	{
		// No root (or the file-system root, which is no sandbox at all): every path maps to nothing.
		return;
	}
	Root = Normalized;
	BundleDirectory = Root + QNV_TEXT("/bundle");
	CookedDataDirectory = BundleDirectory + QNV_TEXT("/cookeddata");
	DocumentsDirectory = Root + QNV_TEXT("/Documents");
	LibraryDirectory = Root + QNV_TEXT("/Library");
	CachesDirectory = LibraryDirectory + QNV_TEXT("/Caches");
}

FString FLinuxSandbox::DefaultRoot()
{
	const std::string Directory = LinuxLibraryDataDirectory();
	return Directory.empty() ? FString() : Utf8ToFString(Directory.c_str());
}

bool FLinuxSandbox::CreateDirectories() const
{
	if (!IsUsable())
	{
		return false;
	}
	bool bAll = true;
	for (const FString* Directory : {&CookedDataDirectory, &DocumentsDirectory, &CachesDirectory})
	{
		// The call stands left of && so that one failure does not keep the remaining directories
		// from being made.
		bAll = MakeDirectoryTree(*Directory) && bAll;
	}
	return bAll;
}

bool FLinuxSandbox::LiesBeneath(const FString& Path, const FString& Directory)
{
	if (Directory.IsEmpty() || !Path.StartsWith(Directory, ESearchCase::CaseSensitive))
	{
		return false;
	}
	// The match must end at a component: "/a/bc" starts with "/a/b" but does not lie beneath it,
	// while "/a/b" itself does count.
	if (Path.Len() != Directory.Len() && Path[Directory.Len()] != u'/')
	{
		return false;
	}
	// Any "." or ".." component could lead back out (or name something else than it seems).
	for (int32 Index = Directory.Len(); Index < Path.Len(); ++Index)
	{
		if (Path[Index] == u'\\')
		{
			return false;
		}
		if (Path[Index] != u'/')
		{
			continue;
		}
		int32 End = Index + 1;
		while (End < Path.Len() && Path[End] != u'/')
		{
			++End;
		}
		const int32 Length = End - Index - 1;
		if ((Length == 1 && Path[Index + 1] == u'.') || (Length == 2 && Path[Index + 1] == u'.' && Path[Index + 2] == u'.'))
		{
			return false;
		}
	}
	return true;
}

FString FLinuxSandbox::MapBeneath(const TCHAR* Path, const FString& Base, bool bLowerCase) const
{
	if (!IsUsable())
	{
		return FString();
	}
	FString Relative(Path);
	Relative.ReplaceCharInPlace(u'\\', u'/');
	if (Contains(Relative))
	{
		return Relative;
	}
	// The dots are cut out as text, not resolved: "a/../b" becomes "a/b", not "b".
	Relative.ReplaceInPlace(QNV_TEXT("../"), QNV_TEXT(""), ESearchCase::IgnoreCase);
	Relative.ReplaceInPlace(QNV_TEXT(".."), QNV_TEXT(""), ESearchCase::IgnoreCase);
	if (bLowerCase)
	{
		Relative.LowerCaseInPlace();
	}
	FString Mapped;
	JoinInside(Base, Relative, Mapped);
	return Mapped;
}

// Resolves "." and ".." against the components kept so far: "a/./b/../c" on "/r" gives "/r/a/c". A
// ".." with nothing left to drop, as in "a/../../x", fails and leaves OutPath empty.
bool FLinuxSandbox::JoinInside(const FString& Base, const FString& Relative, FString& OutPath)
{
	OutPath = FString();
	FString Normalized = Relative;
	Normalized.ReplaceCharInPlace(u'\\', u'/');
	TArray<FString> Components;
	Normalized.SplitToArray(Components, QNV_TEXT("/"));
	TArray<FString> Kept;
	for (const FString& Component : Components)
	{
		if (Component.Len() == 1 && Component[0] == u'.')
		{
			continue;
		}
		if (Component.Len() == 2 && Component[0] == u'.' && Component[1] == u'.')
		{
			if (Kept.IsEmpty())
			{
				return false;
			}
			Kept.RemoveAt(Kept.Num() - 1);
			continue;
		}
		Kept.Add(Component);
	}
	FString Joined = Base;
	for (const FString& Component : Kept)
	{
		Joined += QNV_TEXT("/");
		Joined += Component;
	}
	OutPath = Joined;
	return true;
}
