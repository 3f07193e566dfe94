// The directories that configuration may name, and the one check that keeps every path taken from
// configuration inside them. Configuration can be refined from outside the process (the backend,
// the command line, files next to the game), so a value that leads out of the library's own tree
// (".." climbing above the root, an absolute path elsewhere) is refused wherever a value becomes a
// path: the path tokens of values, ini file names and the parent files ini files name.
// The directories are process-wide and belong to the thread that drives the library, as the
// configuration cache does.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "String/StringView.h"

// The texts the path tokens of configuration values stand for, and the root every configuration
// path must stay inside. Directory texts end in "/".
struct FConfigDirectories
{
	// "%GAME%": the project name.
	FString ProjectName;
	// "%GAMEDIR%".
	FString ProjectDir;
	// "%ENGINEDIR%".
	FString EngineDir;
	// "%ENGINEUSERDIR%".
	FString EngineUserDir;
	// "%ENGINEVERSIONAGNOSTICUSERDIR%".
	FString EngineVersionAgnosticUserDir;
	// "%APPSETTINGSDIR%", and the directory no configuration path may leave.
	FString RootDir;
};

// The directories in force. Until the path layer installs its own, they are those of a build that
// neither saves to a user directory nor counts as installed: the engine at "../../../Engine/", the
// project at "../../../Engine/Programs/DEVERE/", the user directories equal to the engine
// directory and the root "../../../".
const FConfigDirectories& GetConfigDirectories();

// Replaces the directories. The path-token table is rebuilt from them on its next use.
void SetConfigDirectories(const FConfigDirectories& Directories);

// Whether Path, once "\" became "/" and "." and ".." parts were collapsed, lies inside RootDir.
// Both are compared by their parts (case-sensitively, drive letters ignoring case). A relative path
// and a relative root are taken from the same working directory: the path may climb with ".." at
// most as far as the root does. A path and a root of which one is absolute and the other relative
// are never taken as inside, nor is an absolute path that climbs above its top.
bool IsPathInsideDirectory(FStringView Path, FStringView RootDir);

// IsPathInsideDirectory against the root in force; a refused path writes the configuration's
// refusal line with the path.
bool IsConfigPathAllowed(FStringView Path);
