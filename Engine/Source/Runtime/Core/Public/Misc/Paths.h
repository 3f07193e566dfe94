// Path operations on FStrings (splitting, normalising, collapsing "..", making paths full or
// relative) and the well-known directories of the engine core. Paths use "/" as separator; "\" is
// accepted and turned into "/" by the normalising operations. Absolute paths start with "/";
// engine-relative directories start with "../../../".
//
// The directories are computed on first use and kept for the process in one record under a
// recursive mutex, so any thread may call. They read the command line (which must be set first)
// and, for the localisation paths and the project directory, the configuration through the
// functions given to SetConfigAccess (until then the configuration counts as not ready).
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"

#include <initializer_list>

// The configuration files the path code reads arrays from.
enum class EPathsConfigFile : uint8
{
	Engine,
	Editor,
	Game,
	EditorSettings,
};

// How the path code reads the configuration. Both functions run on the calling thread of the
// path operation, under the paths lock.
struct FPathsConfigAccess
{
	// Whether the configuration cache is ready.
	bool (*IsReady)() = nullptr;
	// Replaces Out with the values of the array Key in Section of File (empty when absent).
	void (*GetArray)(EPathsConfigFile File, const TCHAR* Section, const TCHAR* Key, TArray<FString>& Out) = nullptr;
};

struct FPaths
{
	// Installs the configuration reads; null functions count as "not ready" and "no values".
	static void SetConfigAccess(const FPathsConfigAccess& Access);

	// Empty and one-unit paths are relative; "/...", "\\..." and "<letter>:..." are absolute.
	static bool IsRelative(const FString& Path);
	// Every "\" becomes "/".
	static void NormalizeFilePath(FString& Path);
	// NormalizeFilePath, then a final "/" is removed unless the path ends in "//" or ":/".
	static void NormalizeDirectoryPath(FString& Path);
	// Every run of "/" becomes one "/".
	static void CollapseSlashRuns(FString& Path);

	// The text before the last "/" or "\"; empty when there is none.
	static FString GetPath(const FString& Path);
	// The text after the last "/" or "\" (all of it when there is none).
	static FString GetFileNamePart(const FString& Path);
	// GetFileNamePart without everything from its last ".".
	static FString GetFileStem(const FString& Path);
	// The first part, then each further one joined by FString::AppendPathPart.
	static FString CombineParts(std::initializer_list<const TCHAR*> Parts);

	// Removes each "dir/.." pair, then every "./". A path starting with ".." or "/..", or whose
	// removal would take a drive (":"), stays as it is from there on: '../a' is unchanged.
	static void CollapseParentReferences(FString& Path);
	// Relative paths are taken against the empty base directory; the result is normalised and
	// collapsed, and "/" when that leaves nothing.
	static FString MakeFullPath(const FString& Path);
	// Rewrites Path relative to the directory of the file RelativeTo ('/a/b/c.txt' against
	// '/a/d/e.txt' gives '../b/c.txt'). False, with Path unchanged, when the two lie on different
	// drives.
	static bool MakeRelativeTo(FString& Path, const TCHAR* RelativeTo);
	// Paths outside the root directory (absolute, network or drive paths) stay as they are; others
	// are made full, their slash runs collapsed and the root directory written relative.
	static void StandardizePath(FString& Path);

	static FString EngineDir();
	static FString EngineConfigDir();
	static FString EnginePlatformExtensionsDir();
	static FString ProjectDir();
	static FString ProjectConfigDir();
	// The command-line value "UserDir=", made a directory; empty when not given.
	static FString UserDir();
	// The "Installed" or "SaveToUserDir" switch, or a UserDir.
	static bool UsesUserDirForSaves();
	static FString EngineUserDir();
	static FString GeneratedConfigDir();
	// Base + "Saved", then "_" and the command-line value of Key (only letters, digits and "_"
	// kept) when that leaves something, then "/".
	static FString SavedDirWithSuffix(const FString& Base, const TCHAR* Key);

	// The "LocalizationPaths" arrays of the section "Internationalization", read once when the
	// configuration is ready. Before that the engine and editor lists hold their built-in
	// directory and the game list is empty.
	static TArray<FString> GetEngineLocalizationPaths();
	static TArray<FString> GetEditorLocalizationPaths();
	static TArray<FString> GetGameLocalizationPaths();
	// The editor configuration's "ToolTipLocalizationPaths" and "PropertyNameLocalizationPaths" of
	// the same section, read the same way, each with its built-in directory before that.
	static TArray<FString> GetToolTipLocalizationPaths();
	static TArray<FString> GetPropertyNameLocalizationPaths();
	// Drops the lists read so far, so that the next calls read the configuration again (tests that
	// install another configuration).
	static void ResetLocalizationPathsForTests();
	// Reads the array Key of Section in File through the installed configuration reads; false (and
	// Out emptied) while the configuration is not ready.
	static bool ReadConfigArray(EPathsConfigFile File, const TCHAR* Section, const TCHAR* Key, TArray<FString>& Out);

	static FString PlatformsDirName();
};

// The root directory of the installation, computed once from the engine directory: the part
// before its last "/Engine" (or before "/../Binaries", climbing two more levels), made full.
FString ComputeRootDir();
