#include "Misc/ConfigPaths.h"

#include "Containers/Array.h"
#include "HAL/LinuxSandbox.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigLog.h"
#include "Misc/ConfigValue.h"

namespace
{
FConfigDirectories MakeDefaultDirectories()
{
	FConfigDirectories Directories;
	Directories.ProjectName = u"DEVERE";
	Directories.EngineDir = u"../../../Engine/";
	Directories.ProjectDir = u"../../../Engine/Programs/DEVERE/";
	Directories.EngineUserDir = Directories.EngineDir;
	Directories.EngineVersionAgnosticUserDir = Directories.EngineDir;
	// The engine directory up to and including the "/" before "Engine".
	Directories.RootDir = u"../../../";
	Directories.SandboxRoot = GetLinuxSandboxRoot();
	return Directories;
}

FConfigDirectories*& DirectoriesSlot()
{
	static FConfigDirectories* Directories = nullptr;
	return Directories;
}

// A path cut into its parts: whether it starts at the top (or at a drive), how many ".." lead it,
// and the named parts after them.
struct FPathParts
{
	bool bAbsolute = false;
	// Climbs above the top of an absolute path.
	bool bAboveTop = false;
	int32 LeadingUps = 0;
	TArray<FStringView> Names;
};

bool IsDriveLetterPath(FStringView Path)
{
	if (Path.Len() < 2 || Path[1] != u':')
	{
		return false;
	}
	const TCHAR Letter = Path[0];
	return (Letter >= u'a' && Letter <= u'z') || (Letter >= u'A' && Letter <= u'Z');
}

bool IsSeparator(TCHAR Unit)
{
	return Unit == u'/' || Unit == u'\\';
}

FPathParts SplitPath(FStringView Path)
{
	FPathParts Parts;
	Parts.bAbsolute = (Path.Len() > 0 && IsSeparator(Path[0])) || IsDriveLetterPath(Path);
	int32 Position = 0;
	while (Position < Path.Len())
	{
		while (Position < Path.Len() && IsSeparator(Path[Position]))
		{
			++Position;
		}
		const int32 Start = Position;
		while (Position < Path.Len() && !IsSeparator(Path[Position]))
		{
			++Position;
		}
		const FStringView Part(Path.GetData() + Start, Position - Start);
		if (Part.IsEmpty() || Part.Equals(FStringView(u"."), ESearchCase::CaseSensitive))
		{
			continue;
		}
		if (Part.Equals(FStringView(u".."), ESearchCase::CaseSensitive))
		{
			// A drive ("c:") is never climbed out of.
			const bool bCanPop = !Parts.Names.IsEmpty() && !(Parts.Names.Num() == 1 && IsDriveLetterPath(Path));
			if (bCanPop)
			{
				Parts.Names.RemoveAt(Parts.Names.Num() - 1);
			}
			else if (Parts.bAbsolute)
			{
				Parts.bAboveTop = true;
			}
			else
			{
				++Parts.LeadingUps;
			}
			continue;
		}
		Parts.Names.Add(Part);
	}
	return Parts;
}

bool NamesEqual(FStringView A, FStringView B, bool bFirstOfDrivePath)
{
	return A.Equals(B, bFirstOfDrivePath ? ESearchCase::IgnoreCase : ESearchCase::CaseSensitive);
}
} // namespace

const FConfigDirectories& GetConfigDirectories()
{
	FConfigDirectories*& Directories = DirectoriesSlot();
	if (!Directories)
	{
		Directories = new FConfigDirectories(MakeDefaultDirectories());
	}
	return *Directories;
}

void SetConfigDirectories(const FConfigDirectories& NewDirectories)
{
	FConfigDirectories*& Directories = DirectoriesSlot();
	if (!Directories)
	{
		Directories = new FConfigDirectories(NewDirectories);
	}
	else
	{
		*Directories = NewDirectories;
	}
	ReleaseConfigPathTokens();
}

bool IsPathInsideDirectory(FStringView Path, FStringView RootDir)
{
	const FPathParts PathParts = SplitPath(Path);
	const FPathParts RootParts = SplitPath(RootDir);
	if (PathParts.bAbsolute != RootParts.bAbsolute || PathParts.bAboveTop || RootParts.bAboveTop)
	{
		return false;
	}
	if (PathParts.LeadingUps > RootParts.LeadingUps)
	{
		return false;
	}
	if (PathParts.LeadingUps < RootParts.LeadingUps)
	{
		// The path starts below the root's climb; it is inside only when the root is nothing but
		// that climb (the names under it are unknown here).
		return RootParts.Names.IsEmpty();
	}
	if (RootParts.Names.Num() > PathParts.Names.Num())
	{
		return false;
	}
	const bool bDrive = IsDriveLetterPath(RootDir);
	for (int32 Index = 0; Index < RootParts.Names.Num(); ++Index)
	{
		if (!NamesEqual(RootParts.Names[Index], PathParts.Names[Index], bDrive && Index == 0))
		{
			return false;
		}
	}
	return true;
}

bool IsConfigPathAllowed(FStringView Path)
{
	const FConfigDirectories& Directories = GetConfigDirectories();
	bool bAllowed = false;
	if (!SplitPath(Path).bAbsolute)
	{
		bAllowed = IsPathInsideDirectory(Path, Directories.RootDir);
	}
	else
	{
		// A root that is only a climb from the engine's directory says nothing about system paths;
		// the sandbox's absolute root does.
		const bool bInsideRoot = !SplitPath(Directories.RootDir).bAbsolute || IsPathInsideDirectory(Path, Directories.RootDir);
		bAllowed = bInsideRoot && SplitPath(Directories.SandboxRoot).bAbsolute && IsPathInsideDirectory(Path, Directories.SandboxRoot);
	}
	if (bAllowed)
	{
		return true;
	}
	const FString Text(Path.GetData(), Path.Len());
	QNV_LOG(LogConfig, Warning, ConfigLogText::RefusedPath, *Text);
	return false;
}
