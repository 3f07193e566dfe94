// The log lines of the archives, kept once here with their categories and levels; every line goes
// out through LogArchiveLine. Arguments given to "%s" are 8-bit (UTF-8) texts.
#pragma once

#include "CoreTypes.h"

namespace ArchiveLogText
{
inline constexpr ANSICHAR LogCore[] = "LogCore";
inline constexpr ANSICHAR LogSerialization[] = "LogSerialization";
inline constexpr ANSICHAR LogFileManager[] = "LogFileManager";

// LogCore, Error: a loaded string length that no string can have.
inline constexpr ANSICHAR ArchiveIsCorrupted[] = "Archive is corrupted";
// LogCore, Error: a loaded string length above the archive's maximum, or above what the archive
// still holds; the length and that maximum.
inline constexpr ANSICHAR StringIsTooLarge[] = "String is too large (Size: %i, Max: %i)";

// LogSerialization, Fatal: the memory writer's array would pass 2 GiB; the archive's name.
inline constexpr ANSICHAR MemoryWriterTooLarge[] = "FMemoryWriter does not support data larger than 2GB. Archive name: %s.";

// LogFileManager, file reader. Error: a read past the end (count, remaining, file, size).
inline constexpr ANSICHAR ReadPastEnd[] = "Requested read of %d bytes when %d bytes remain (file=%s, size=%d)";
// Warning: a short direct read (count, bytes read, system error, file).
inline constexpr ANSICHAR ReadFileFailed[] = "ReadFile failed: Count=%lld Length=%lld Error=%s for file %s";
// Warning: the refill of the buffer failed (file).
inline constexpr ANSICHAR ReadFilePrecacheFailed[] = "ReadFile failed during precaching for file %s";
// Error: the buffer holds nothing after a refill (position, count, size, file).
inline constexpr ANSICHAR ReadFileBeyondEof[] = "ReadFile beyond EOF %lld+%lld/%lld for file %s";
// Warning: a short read while filling the buffer (count, bytes read, system error).
inline constexpr ANSICHAR ReadFileShortPrecache[] = "ReadFile failed: Count=%lld ReadCount=%lld Error=%s";
// Error: a seek failed (file, position, size, system error number, system error text).
inline constexpr ANSICHAR SetFilePointerFailed[] = "SetFilePointer on %s Failed %lld/%lld: %lld %s";

// LogFileManager, Error, file writer: "<message>: <file> (<system error>)" with one of the four
// messages below.
inline constexpr ANSICHAR WriteErrorLine[] = "%s: %s (%s)";
inline constexpr ANSICHAR ErrorWritingToFile[] = "Error writing to file";
inline constexpr ANSICHAR ErrorFlushingFile[] = "Error flushing file";
inline constexpr ANSICHAR ErrorSeekingFile[] = "Error seeking file";
inline constexpr ANSICHAR ErrorClosingFile[] = "Error closing file";
} // namespace ArchiveLogText

enum class EArchiveLogLevel
{
	Fatal,
	Error,
	Warning,
};

// Formats one line and writes "<Category>: <Level>: <line>" to stderr in one write. A Fatal line
// does not end the process.
void LogArchiveLine(const ANSICHAR* Category, EArchiveLogLevel Level, const ANSICHAR* Format, ...)
	__attribute__((format(printf, 3, 4)));
