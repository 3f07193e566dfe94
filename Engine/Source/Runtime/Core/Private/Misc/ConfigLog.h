// The exact texts of the configuration's log lines, with their category and level. Each is written
// through its category (Logging/CoreLogChannels.h) with QNV_LOG.
#pragma once

#include "CoreTypes.h"

namespace ConfigLogText
{
// LogConfig, Verbose: FConfigCache::Find added a file and loaded it (the file name).
inline constexpr TCHAR LoadedFile[] = u"GConfig::Find has loaded file:  %s";
// LogConfig, Warning: FConfigCache::Flush while file operations are off.
inline constexpr TCHAR FlushWithFileOperationsOff[] =
	u"Tried to flush the config cache and read it back in, but File Operations are disabled!!";
// LogConfig, Warning: a path taken from configuration leads outside the library's directories
// (the path).
inline constexpr TCHAR RefusedPath[] = u"Refused the configuration path %s: it leads outside the library's directories.";
// LogConfig, Warning: an ini file names a parent that is already being combined, or the chain of
// parents is too long (the parent's name).
inline constexpr TCHAR RefusedParentFile[] = u"Refused the parent ini file %s: the chain of parent files loops or is too long.";
// LogInit, Warning: the saved ini file has an old layout (the file name).
inline constexpr TCHAR IniOutOfDate[] = u"%s is out of date. It will be regenerated.";
// LogInit, Warning: the saved ini file is newer than its layers (the file name).
inline constexpr TCHAR IniVersionLater[] =
	u"%s version is later than the source. Since the versions are out of sync, nothing will be done.";
// LogInit, Log: the saved ini file is older than its layers (the file name).
inline constexpr TCHAR IniVersionUpdated[] = u"%s version has been updated. It will be regenerated.";
} // namespace ConfigLogText

