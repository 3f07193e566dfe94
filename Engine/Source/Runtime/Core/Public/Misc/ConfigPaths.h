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
	// The file sandbox's absolute root: an absolute path from configuration names a system file
	// directly, and must lie inside it (and inside RootDir when that is absolute too). Empty: no
	// absolute path is allowed.
	FString SandboxRoot;
};

// The directories in force. Until the path layer installs its own, they are those of a build that
// neither saves to a user directory nor counts as installed: the engine at "../../../Engine/", the
// project at "../../../Engine/Programs/DEVERE/", the user directories equal to the engine
// directory, the root "../../../" and the sandbox root of the platform's file layer.
const FConfigDirectories& GetConfigDirectories();

// Replaces the directories. The path-token table is rebuilt from them on its next use.
void SetConfigDirectories(const FConfigDirectories& Directories);

// Whether Path, once "\" became "/" and "." and ".." parts were collapsed, lies inside RootDir.
// Both are compared by their parts (case-sensitively, drive letters ignoring case). A relative path
// and a relative root are taken from the same working directory: the path may climb with ".." at
// most as far as the root does. A path and a root of which one is absolute and the other relative
// are never taken as inside, nor is an absolute path that climbs above its top.
bool IsPathInsideDirectory(FStringView Path, FStringView RootDir);

// Whether a path taken from configuration may be used: a relative path (an engine path, which the
// file layer maps beneath the sandbox) must stay inside RootDir; an absolute path must lie inside
// SandboxRoot (and inside RootDir when that is absolute). A refused path writes the configuration's
// refusal line with the path. Every consumer that reads a configuration value as a path checks it
// here, whether or not the value held a path token.
bool IsConfigPathAllowed(FStringView Path);
