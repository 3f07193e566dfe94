/*
 * Works out the directories for the engine, project, user, saves and generated config, supplies
 * localization path lists, and holds the string routines that normalize, collapse and relate
 * paths. Derived results are computed on first request and kept in one process-wide FPathsRecord.
 * Functions that touch the record take FRecordLock, then call the helpers ending in Locked, which
 * build on each other: the root feeds the relative root, and the user and project directories feed
 * the saved directory. Config values arrive through callbacks installed with SetConfigAccess;
 * until these report ready, localization getters give provisional answers.
 */
#include "Misc/Paths.h"

#include "HAL/RecursiveMutex.h"
#include "Misc/CommandLine.h"
#include "Misc/ConfigPaths.h"
#include "Misc/CoreBuildVersion.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/CoreLogLines.h"
#include "String/GenericWidePlatformString.h"

#include <new>

namespace
{
constexpr const TCHAR* ProjectName = QNV_TEXT("DEVERE");
constexpr const TCHAR* InternationalizationSection = QNV_TEXT("Internationalization");
constexpr const TCHAR* LocalizationPathsKey = QNV_TEXT("LocalizationPaths");

struct FPathsRecord
{
	// Recursive because config callbacks run while it is held, and one may call back into FPaths
	// on the same thread.
	FRecursiveMutex Mutex;
	FPathsConfigAccess ConfigAccess;

	FString UserDir;
	FString ProjectSavedDir;
	TArray<FString> EngineLocalizationPaths;
	TArray<FString> EditorLocalizationPaths;
	TArray<FString> GameLocalizationPaths;
	TArray<FString> ToolTipLocalizationPaths;
	TArray<FString> PropertyNameLocalizationPaths;
	FString RelativeRootDir;
	FString GeneratedConfigDir;
	// The platform's cached directories.
	FString RootDir;
	FString ProjectDir;
	// Three states: -1 is undecided, 0 is no and 1 is yes, so no separate flag is needed.
	int8 UsesUserDirForSaves = -1;
	// Readiness seen by the last ProjectDirLocked call; a change drops the cached ProjectDir.
	bool bLastConfigReady = false;
	// The flags are separate from the values because an empty string or list can be a final
	// result, such as UserDir when the command line gives none.
	bool bUserDirSet = false;
	bool bProjectSavedDirSet = false;
	bool bEngineLocalizationPathsSet = false;
	bool bEditorLocalizationPathsSet = false;
	bool bGameLocalizationPathsSet = false;
	bool bToolTipLocalizationPathsSet = false;
	bool bPropertyNameLocalizationPathsSet = false;
	bool bRelativeRootDirSet = false;
	bool bRootDirSet = false;
	bool bGeneratedConfigDirSet = false;
};

// Made on first use and never destroyed, so paths stay readable while statics are torn down.
FPathsRecord& GetRecord()
{
	// A plain byte array has no alignment guarantee for the record, hence alignas.
	alignas(FPathsRecord) static unsigned char Storage[sizeof(FPathsRecord)];
	// The language runs this initializer once even if several threads arrive together, and a
	// static pointer has no destructor to run at exit.
	static FPathsRecord* const Record = new (Storage) FPathsRecord();
	return *Record;
}

// Holds the record's mutex for its own lifetime. A reference taken through it must not be used
// after it goes out of scope, so getters return copies.
class FRecordLock
{
public:
	FRecordLock()
		: Record(GetRecord())
	{
		Record.Mutex.Lock();
	}
	~FRecordLock() { Record.Mutex.Unlock(); }
	FRecordLock(const FRecordLock&) = delete;
	FRecordLock& operator=(const FRecordLock&) = delete;

	FPathsRecord* operator->() { return &Record; }
	FPathsRecord& Get() { return Record; }

private:
	FPathsRecord& Record;
};

// An unset callback counts as not ready. The callback is asked each time, so readiness may change
// between calls; the caller holds the lock.
bool IsConfigReady(FPathsRecord& Record)
{
	return Record.ConfigAccess.IsReady && Record.ConfigAccess.IsReady();
}

bool IsSeparator(TCHAR Unit)
{
	return Unit == u'/' || Unit == u'\\';
}

bool IsAsciiLetter(TCHAR Unit)
{
	return (Unit >= u'a' && Unit <= u'z') || (Unit >= u'A' && Unit <= u'Z');
}

TCHAR FoldAscii(TCHAR Unit)
{
	return Unit >= u'A' && Unit <= u'Z' ? static_cast<TCHAR>(Unit - u'A' + u'a') : Unit;
}

int32 FindLastSeparator(const FString& Path)
{
	for (int32 Index = Path.Len() - 1; Index >= 0; --Index)
	{
		if (IsSeparator(Path[Index]))
		{
			return Index;
		}
	}
	return -1;
}

// Count must not exceed the text length, since only zero and negative counts are handled here.
FString Left(const FString& Text, int32 Count)
{
	return Count > 0 ? FString(*Text, Count) : FString();
}

FString Mid(const FString& Text, int32 Start)
{
	return Start < Text.Len() ? FString(*Text + Start, Text.Len() - Start) : FString();
}

void RemoveRange(FString& Text, int32 Start, int32 Count)
{
	Text = Left(Text, Start) + Mid(Text, Start + Count);
}

bool StartsWithText(const FString& Text, const TCHAR* Prefix)
{
	return Text.StartsWith(Prefix, ESearchCase::CaseSensitive);
}

// The non-empty components between "/" of a normalised path.
TArray<FString> SplitComponents(FString Path)
{
	FPaths::NormalizeFilePath(Path);
	TArray<FString> Components;
	Path.SplitToArray(Components, QNV_TEXT("/"));
	return Components;
}

void AppendLine(FLogChannel& Category, const TCHAR* Text)
{
	QNV_LOG(Category, Warning, u"%s", Text);
}

// Shared body of the localization getters; the two member pointers pick which list and flag of the
// record to use. Once config is ready, the filtered list is stored and the flag set, so later
// calls skip the callback. Before that, the built-in path is returned with the flag left clear,
// and the next call tries again.
TArray<FString> LocalizationPaths(EPathsConfigFile File, const TCHAR* Key, TArray<FString> FPathsRecord::*Paths,
	bool FPathsRecord::*bSet, const TCHAR* BuiltIn, FLogChannel& Category, const TCHAR* EmptyMessage)
{
	FRecordLock Record;
	TArray<FString>& Cached = Record.Get().*Paths;
	bool& bCachedSet = Record.Get().*bSet;
	if (!bCachedSet)
	{
		if (IsConfigReady(Record.Get()))
		{
			// Drops a built-in path that an earlier call stored before config was ready.
			Cached.SetNum(0);
			if (Record->ConfigAccess.GetArray)
			{
				Record->ConfigAccess.GetArray(File, InternationalizationSection, Key, Cached);
				// Values become paths here, with or without a path token: each passes the check.
				TArray<FString> Allowed;
				for (const FString& Path : Cached)
				{
					if (IsConfigPathAllowed(FStringView(*Path, Path.Len())))
					{
						Allowed.Add(Path);
					}
				}
				Cached = static_cast<TArray<FString>&&>(Allowed);
			}
			// Also true when no array callback is set or the check rejected every value. The empty
			// list is still cached, so the warning isn't repeated on each call.
			if (Cached.IsEmpty())
			{
				AppendLine(Category, EmptyMessage);
			}
			bCachedSet = true;
		}
		else if (BuiltIn)
		{
			// The list survives between calls while config is not ready, so a plain add would grow
			// it by one duplicate per call.
			Cached.AddUnique(FString(BuiltIn));
		}
	}
	return Cached;
}

FString ProjectDirLocked(FPathsRecord& Record)
{
	const bool bReady = IsConfigReady(Record);
	if (bReady != Record.bLastConfigReady)
	{
		Record.ProjectDir = FString();
		Record.bLastConfigReady = bReady;
	}
	if (Record.ProjectDir.IsEmpty())
	{
		// The project-directory override is never set in this library.
		Record.ProjectDir = FString::Printf(QNV_TEXT("../../../Engine/Programs/%s/"), ProjectName);
	}
	return Record.ProjectDir;
}

FString UserDirLocked(FPathsRecord& Record)
{
	if (!Record.bUserDirSet)
	{
		FString Value;
		FProcessCommandLineArgs::GetValue(QNV_TEXT("UserDir="), Value, false);
		if (!Value.IsEmpty())
		{
			if (FPaths::IsRelative(Value))
			{
				// The temporary strings live until the end of the full expression, so the pointers
				// stay valid while CombineParts reads them. "UserDir=Mine" gives
				// "../../../Engine/Programs/DEVERE/Mine/".
				Value = FPaths::CombineParts({*ProjectDirLocked(Record), *Value}) + QNV_TEXT("/");
			}
			else
			{
				// Removes a single trailing slash before one is added back: both "/data" and
				// "/data/" end as "/data/". Callers append names directly and rely on that slash.
				FPaths::NormalizeDirectoryPath(Value);
				Value += QNV_TEXT("/");
			}
		}
		Record.UserDir = Value;
		Record.bUserDirSet = true;
	}
	return Record.UserDir;
}

bool UsesUserDirForSavesLocked(FPathsRecord& Record)
{
	if (Record.UsesUserDirForSaves < 0)
	{
		// Any one of the two switches or a non-empty user directory is enough. The answer is fixed
		// at the first call.
		Record.UsesUserDirForSaves = FProcessCommandLineArgs::HasSwitch(QNV_TEXT("Installed"))
				|| FProcessCommandLineArgs::HasSwitch(QNV_TEXT("SaveToUserDir")) || !UserDirLocked(Record).IsEmpty()
			? 1
			: 0;
	}
	return Record.UsesUserDirForSaves != 0;
}

FString RootDirLocked(FPathsRecord& Record)
{
	if (!Record.bRootDirSet)
	{
		FString Path = FPaths::EngineDir();
		// Searching from the end picks the last "/Engine", not a parent directory of the same
		// name. For "../../../Engine/" the match is at 8, and keeping 9 characters leaves
		// "../../../" with its slash.
		const int32 EngineAt = Path.Find(QNV_TEXT("/Engine"), ESearchCase::IgnoreCase, ESearchDir::FromEnd);
		if (EngineAt != -1)
		{
			Path = Left(Path, EngineAt + 1);
		}
		else
		{
			if (Path.EndsWith(QNV_TEXT("/"), ESearchCase::CaseSensitive))
			{
				Path = Left(Path, Path.Len() - 1);
			}
			const int32 BinariesAt = Path.Find(QNV_TEXT("/../Binaries"), ESearchCase::IgnoreCase);
			if (BinariesAt != -1)
			{
				Path = Left(Path, BinariesAt + 1) + QNV_TEXT("../../");
			}
			else
			{
				while (!Path.IsEmpty() && Path[Path.Len() - 1] == u'/')
				{
					Path = Left(Path, Path.Len() - 1);
				}
			}
		}
		Path = FPaths::MakeFullPath(Path);
		FPaths::CollapseSlashRuns(Path);
		Record.RootDir = Path;
		Record.bRootDirSet = true;
	}
	return Record.RootDir;
}

FString RelativeRootDirLocked(FPathsRecord& Record)
{
	if (!Record.bRelativeRootDirSet)
	{
		FString Relative = RootDirLocked(Record);
		FPaths::MakeRelativeTo(Relative, QNV_TEXT(""));
		// The empty check matters: a target equal to its base gives an empty relative path, and
		// adding a slash would turn it into the filesystem root.
		if (!Relative.IsEmpty() && !IsSeparator(Relative[Relative.Len() - 1]))
		{
			Relative += QNV_TEXT("/");
		}
		Record.RelativeRootDir = Relative;
		Record.bRelativeRootDirSet = true;
	}
	return Record.RelativeRootDir;
}
} // namespace

// Replaces only the callbacks. Localization lists already marked as set keep their values until
// ResetLocalizationPathsForTests clears them.
void FPaths::SetConfigAccess(const FPathsConfigAccess& Access)
{
	FRecordLock Record;
	Record->ConfigAccess = Access;
}

// Absolute means a leading "/", a leading double backslash, or an ASCII letter followed by a
// colon. The colon alone decides, so "C:dir" counts as absolute; the empty path is relative.
bool FPaths::IsRelative(const FString& Path)
{
	const int32 Length = Path.Len();
	if (Length == 0)
	{
		return true;
	}
	if (Path[0] == u'/')
	{
		return false;
	}
	// Guards the reads of Path[1] below.
	if (Length == 1)
	{
		return true;
	}
	if (Path[0] == u'\\' && Path[1] == u'\\')
	{
		return false;
	}
	return !(Path[1] == u':' && IsAsciiLetter(Path[0]));
}

void FPaths::NormalizeFilePath(FString& Path)
{
	Path.ReplaceCharInPlace(u'\\', u'/');
}

// Strips at most one trailing slash. "C:/" keeps its slash because "C:" would no longer name the
// drive's root, and a path ending in "//" is left as it is.
void FPaths::NormalizeDirectoryPath(FString& Path)
{
	NormalizeFilePath(Path);
	if (Path.EndsWith(QNV_TEXT("/"), ESearchCase::CaseSensitive)
		&& !Path.EndsWith(QNV_TEXT("//"), ESearchCase::CaseSensitive)
		&& !Path.EndsWith(QNV_TEXT(":/"), ESearchCase::CaseSensitive))
	{
		Path = Left(Path, Path.Len() - 1);
	}
}

void FPaths::CollapseSlashRuns(FString& Path)
{
	if (Path.Find(QNV_TEXT("//"), ESearchCase::CaseSensitive) == -1)
	{
		return;
	}
	FString Collapsed;
	for (int32 Index = 0; Index < Path.Len(); ++Index)
	{
		// Compares with the previous character of the source, not of the result, so a run of any
		// length leaves one slash: "a///b" becomes "a/b". A leading "//" is shortened too.
		if (Path[Index] != u'/' || Index == 0 || Path[Index - 1] != u'/')
		{
			Collapsed.AppendChar(Path[Index]);
		}
	}
	Path = Collapsed;
}

// Accepts both kinds of separator and leaves the last one out: "a/b.txt" gives "a", while "/b.txt"
// and "b.txt" both give an empty string.
FString FPaths::GetPath(const FString& Path)
{
	const int32 Separator = FindLastSeparator(Path);
	return Separator == -1 ? FString() : Left(Path, Separator);
}

FString FPaths::GetFileNamePart(const FString& Path)
{
	const int32 Separator = FindLastSeparator(Path);
	return Separator == -1 ? Path : Mid(Path, Separator + 1);
}

FString FPaths::GetFileStem(const FString& Path)
{
	// Taking the name first keeps dots in directories out of the search: "v1.2/readme" gives
	// "readme". Only the last extension goes, so "a.tar.gz" gives "a.tar".
	FString Name = GetFileNamePart(Path);
	const int32 Dot = Name.Find(QNV_TEXT("."), ESearchCase::CaseSensitive, ESearchDir::FromEnd);
	return Dot == -1 ? Name : Left(Name, Dot);
}

FString FPaths::CombineParts(std::initializer_list<const TCHAR*> Parts)
{
	FString Result;
	bool bFirst = true;
	for (const TCHAR* Part : Parts)
	{
		if (bFirst)
		{
			// The first part is copied unchanged, which preserves a leading slash or "../"; later
			// parts are joined by AppendPathPart.
			Result = FString(Part);
			bFirst = false;
		}
		else
		{
			Result.AppendPathPart(Part, Part ? WideStringLength(Part) : 0);
		}
	}
	return Result;
}

// Removes one "name/.." pair per pass until none is left: "a/b/../c" has its match at 3 and its
// start at 1, so five characters go and "a/c" remains. Purely textual, with no look at the
// filesystem or at links.
void FPaths::CollapseParentReferences(FString& Path)
{
	for (;;)
	{
		if (Path.IsEmpty())
		{
			return;
		}
		// A leading ".." has no component before it to cancel, so the path is returned as it
		// stands, including any later "..".
		if (StartsWithText(Path, QNV_TEXT("..")) || StartsWithText(Path, QNV_TEXT("/..")))
		{
			return;
		}

		// The first "/.." that is a whole component.
		int32 Found = -1;
		for (int32 From = 0;;)
		{
			const int32 At = Path.Find(QNV_TEXT("/.."), ESearchCase::CaseSensitive, ESearchDir::FromStart, From);
			if (At == -1)
			{
				break;
			}
			const int32 After = At + 3;
			// Names that merely begin with two dots, such as "/..cache", are not parent
			// references; the search resumes one character further on.
			if (After == Path.Len() || Path[After] == u'/')
			{
				Found = At;
				break;
			}
			From = At + 1;
		}
		if (Found == -1)
		{
			// Done only when no ".." component remains, because "../" itself contains "./" and
			// would be damaged.
			Path.ReplaceInPlace(QNV_TEXT("./"), QNV_TEXT(""), ESearchCase::CaseSensitive);
			return;
		}

		// The start of the component that the ".." removes: the previous "/", passing over a "/"
		// right before the found one and over "." components.
		int32 Start = Found - 1;
		for (;;)
		{
			while (Start > 0 && Path[Start] != u'/')
			{
				--Start;
			}
			if (Start <= 0)
			{
				Start = 0;
				break;
			}
			// A "." component names no directory, so ".." must cancel the one before it: in
			// "/a/./../b" the start moves back past "/." to 0, and the result is "/b".
			const bool bDotComponent = Start + 2 < Path.Len() && Path[Start + 1] == u'.' && Path[Start + 2] == u'/';
			if (Found - Start >= 2 && !bDotComponent)
			{
				break;
			}
			--Start;
		}
		for (int32 Index = Start; Index < Found; ++Index)
		{
			// A colon in the range means the component is a drive, which ".." must not remove:
			// "C:/../x" stays as it is.
			if (Path[Index] == u':')
			{
				return;
			}
		}
		const int32 Count = Found - Start + 3;
		RemoveRange(Path, Start, Count < Path.Len() - Start ? Count : Path.Len() - Start);
	}
}

// Doesn't consult the working directory, so a relative path such as "../../../Engine/" stays
// relative. An empty result becomes "/".
FString FPaths::MakeFullPath(const FString& Path)
{
	FString Full;
	if (IsRelative(Path))
	{
		// The base directory is empty on this platform.
		Full.AppendPathPart(*Path, Path.Len());
	}
	else
	{
		Full = Path;
	}
	NormalizeFilePath(Full);
	CollapseParentReferences(Full);
	return Full.IsEmpty() ? FString(QNV_TEXT("/")) : Full;
}

// Rewrites Path as the way from the directory of RelativeTo. GetPath drops the last component of
// RelativeTo as a file name, so a directory must end in a slash. "/a/b/c.txt" relative to "/a/d/e"
// shares "a", goes up once for "d" and gives "../b/c.txt".
bool FPaths::MakeRelativeTo(FString& Path, const TCHAR* RelativeTo)
{
	TArray<FString> Target = SplitComponents(MakeFullPath(Path));
	TArray<FString> Base = SplitComponents(GetPath(MakeFullPath(FString(RelativeTo))));

	// No relative path leads from one drive to another, so the function fails and leaves Path
	// untouched. Drive letters match regardless of case, and the length checks guard the reads of
	// the second character.
	if (!Target.IsEmpty() && !Base.IsEmpty() && Target[0].Len() > 1 && Base[0].Len() > 1 && Target[0][1] == u':'
		&& Base[0][1] == u':' && FoldAscii(Target[0][0]) != FoldAscii(Base[0][0]))
	{
		return false;
	}
	int32 Common = 0;
	while (Common < Target.Num() && Common < Base.Num() && Target[Common] == Base[Common])
	{
		++Common;
	}
	FString Result;
	for (int32 Index = Common; Index < Base.Num(); ++Index)
	{
		Result += QNV_TEXT("../");
	}
	for (int32 Index = Common; Index < Target.Num(); ++Index)
	{
		if (Index != Common)
		{
			Result += QNV_TEXT("/");
		}
		Result += Target[Index];
	}
	Path = Result;
	return true;
}

// Rewrites a path under the root, or a relative one, to start from the relative root. Network
// paths and absolute paths outside the root come back exactly as given, backslashes included,
// since the tests work on a copy.
void FPaths::StandardizePath(FString& Path)
{
	// The test on Normalized[0] below needs at least one character.
	if (Path.Len() == 0)
	{
		return;
	}
	FString Normalized = Path;
	NormalizeFilePath(Normalized);
	FRecordLock Record;
	const FString Root = RootDirLocked(Record.Get());
	const bool bUnderRoot = !Root.IsEmpty() && Normalized.StartsWith(Root, ESearchCase::IgnoreCase);
	if (Path.StartsWith(QNV_TEXT("\\\\"), ESearchCase::CaseSensitive)
		|| (Normalized.Len() > 1 && Normalized[1] == u':' && !bUnderRoot) || (Normalized[0] == u'/' && !bUnderRoot))
	{
		return;
	}
	Path = MakeFullPath(Normalized);
	CollapseSlashRuns(Path);
	if (!Root.IsEmpty())
	{
		Path.ReplaceInPlace(*Root, *RelativeRootDirLocked(Record.Get()), ESearchCase::IgnoreCase);
	}
}

FString FPaths::EngineDir()
{
	// Nothing in this library sets the engine directory.
	return FString(QNV_TEXT("../../../Engine/"));
}

FString FPaths::EngineConfigDir()
{
	return EngineDir() + QNV_TEXT("Config/");
}

FString FPaths::EnginePlatformExtensionsDir()
{
	return EngineDir() + QNV_TEXT("Platforms/");
}

FString FPaths::ProjectDir()
{
	FRecordLock Record;
	return ProjectDirLocked(Record.Get());
}

FString FPaths::ProjectConfigDir()
{
	return ProjectDir() + QNV_TEXT("Config/");
}

FString FPaths::UserDir()
{
	FRecordLock Record;
	return UserDirLocked(Record.Get());
}

bool FPaths::UsesUserDirForSaves()
{
	FRecordLock Record;
	return UsesUserDirForSavesLocked(Record.Get());
}

FString FPaths::EngineUserDir()
{
	const bool bInstalled = FProcessCommandLineArgs::HasSwitch(QNV_TEXT("Installed"));
	const bool bInstalledEngine = bInstalled ? !FProcessCommandLineArgs::HasSwitch(QNV_TEXT("NotInstalledEngine"))
											 : FProcessCommandLineArgs::HasSwitch(QNV_TEXT("InstalledEngine"));
	// Either condition selects the versioned directory under the root, so the InstalledEngine
	// switch works even when saves stay in the project.
	if (UsesUserDirForSaves() || bInstalledEngine)
	{
		const FString Version = FCoreBuildVersion::Current().ToString(1);
		return CombineParts({*ComputeRootDir(), QNV_TEXT("NorvexEngine"), *Version}) + QNV_TEXT("/");
	}
	return EngineDir();
}

FString FPaths::GeneratedConfigDir()
{
	FRecordLock Record;
	FPathsRecord& Paths = Record.Get();
	if (!Paths.bGeneratedConfigDirSet)
	{
		if (!Paths.bProjectSavedDirSet)
		{
			// An explicit user directory wins, then a project folder under the root when saves go
			// to the user directory, then the project directory. With no switches the result is
			// "../../../Engine/Programs/DEVERE/Saved/Config/". Each choice ends in a slash, as
			// SavedDirWithSuffix needs.
			FString Base = UserDirLocked(Paths);
			if (Base.IsEmpty())
			{
				Base = UsesUserDirForSavesLocked(Paths)
					? CombineParts({*RootDirLocked(Paths), ProjectName}) + QNV_TEXT("/")
					: ProjectDirLocked(Paths);
			}
			Paths.ProjectSavedDir = SavedDirWithSuffix(Base, QNV_TEXT("-saveddirsuffix="));
			Paths.bProjectSavedDirSet = true;
		}
		Paths.GeneratedConfigDir = Paths.ProjectSavedDir;
		// 7 is the length of "Config/" and must change with the text.
		Paths.GeneratedConfigDir.AppendPathPart(QNV_TEXT("Config/"), 7);
		Paths.bGeneratedConfigDirSet = true;
	}
	return Paths.GeneratedConfigDir;
}

FString FPaths::SavedDirWithSuffix(const FString& Base, const TCHAR* Key)
{
	FString Result = Base + QNV_TEXT("Saved");
	FString Value;
	if (FProcessCommandLineArgs::GetValue(Key, Value, false))
	{
		FString Suffix;
		for (int32 Index = 0; Index < Value.Len(); ++Index)
		{
			const TCHAR Unit = Value[Index];
			// Dropping slashes, dots and other signs keeps the suffix inside one directory name:
			// "a/b-1" gives "Saved_ab1/". If nothing survives, the underscore is left out as well.
			if (Unit == u'_' || IsAsciiLetter(Unit) || (Unit >= u'0' && Unit <= u'9'))
			{
				Suffix.AppendChar(Unit);
			}
		}
		if (!Suffix.IsEmpty())
		{
			Result += QNV_TEXT("_");
			Result += Suffix;
		}
	}
	Result += QNV_TEXT("/");
	return Result;
}

TArray<FString> FPaths::GetEngineLocalizationPaths()
{
	return LocalizationPaths(EPathsConfigFile::Engine, LocalizationPathsKey, &FPathsRecord::EngineLocalizationPaths,
		&FPathsRecord::bEngineLocalizationPathsSet, QNV_TEXT("../../../Engine/Content/Localization/Engine"),
		LogInit, CoreLogText::NoEngineLocalizationPaths);
}

TArray<FString> FPaths::GetEditorLocalizationPaths()
{
	return LocalizationPaths(EPathsConfigFile::Editor, LocalizationPathsKey, &FPathsRecord::EditorLocalizationPaths,
		&FPathsRecord::bEditorLocalizationPathsSet, QNV_TEXT("../../../Engine/Content/Localization/Editor"),
		LogInit, CoreLogText::NoEditorLocalizationPaths);
}

// Has no built-in path, so the list is empty until config is ready.
TArray<FString> FPaths::GetGameLocalizationPaths()
{
	return LocalizationPaths(EPathsConfigFile::Game, LocalizationPathsKey, &FPathsRecord::GameLocalizationPaths,
		&FPathsRecord::bGameLocalizationPathsSet, nullptr, LogPaths, CoreLogText::NoGameLocalizationPaths);
}

TArray<FString> FPaths::GetToolTipLocalizationPaths()
{
	return LocalizationPaths(EPathsConfigFile::Editor, QNV_TEXT("ToolTipLocalizationPaths"),
		&FPathsRecord::ToolTipLocalizationPaths, &FPathsRecord::bToolTipLocalizationPathsSet,
		QNV_TEXT("../../../Engine/Content/Localization/ToolTips"), LogInit, CoreLogText::NoToolTipLocalizationPaths);
}

TArray<FString> FPaths::GetPropertyNameLocalizationPaths()
{
	return LocalizationPaths(EPathsConfigFile::Editor, QNV_TEXT("PropertyNameLocalizationPaths"),
		&FPathsRecord::PropertyNameLocalizationPaths, &FPathsRecord::bPropertyNameLocalizationPathsSet,
		QNV_TEXT("../../../Engine/Content/Localization/PropertyNames"), LogInit,
		CoreLogText::NoPropertyNameLocalizationPaths);
}

// Clears the lists as well as the flags: while config is not ready, LocalizationPaths adds to
// whatever the list holds, and old entries would otherwise show up beside the built-in path.
// Cached directories are kept.
void FPaths::ResetLocalizationPathsForTests()
{
	FRecordLock Record;
	for (TArray<FString> FPathsRecord::*Paths : {&FPathsRecord::EngineLocalizationPaths,
			 &FPathsRecord::EditorLocalizationPaths, &FPathsRecord::GameLocalizationPaths,
			 &FPathsRecord::ToolTipLocalizationPaths, &FPathsRecord::PropertyNameLocalizationPaths})
	{
		(Record.Get().*Paths).SetNum(0);
	}
	for (bool FPathsRecord::*bSet : {&FPathsRecord::bEngineLocalizationPathsSet,
			 &FPathsRecord::bEditorLocalizationPathsSet, &FPathsRecord::bGameLocalizationPathsSet,
			 &FPathsRecord::bToolTipLocalizationPathsSet, &FPathsRecord::bPropertyNameLocalizationPathsSet})
	{
		Record.Get().*bSet = false;
	}
}

// False means config isn't ready yet, not that the key is absent. Out is emptied in either case,
// so its earlier contents never mix with the result.
bool FPaths::ReadConfigArray(EPathsConfigFile File, const TCHAR* Section, const TCHAR* Key, TArray<FString>& Out)
{
	FRecordLock Record;
	Out.SetNum(0);
	if (!IsConfigReady(Record.Get()))
	{
		return false;
	}
	if (Record->ConfigAccess.GetArray)
	{
		Record->ConfigAccess.GetArray(File, Section, Key, Out);
	}
	return true;
}

FString FPaths::PlatformsDirName()
{
	return FString(QNV_TEXT("Platforms"));
}

FString ComputeRootDir()
{
	FRecordLock Record;
	return RootDirLocked(Record.Get());
}
