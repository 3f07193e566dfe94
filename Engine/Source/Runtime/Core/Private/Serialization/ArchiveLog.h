// The log lines of the archives, kept once here. Each goes out through QNV_LOG under the category
// and at the level named beside it; texts given to "%s" are UTF-16.
#pragma once

#include "CoreTypes.h"

namespace ArchiveLogText
{
// LogCore, Error: a loaded string length that no string can have.
inline constexpr TCHAR ArchiveIsCorrupted[] = u"Archive is corrupted";
// LogCore, Error: a loaded string length above the archive's maximum, or above what the archive
// still holds; the length and that maximum.
inline constexpr TCHAR StringIsTooLarge[] = u"String is too large (Size: %i, Max: %i)";

// LogSerialization, Fatal (reported, never ends the process): the memory writer's array would
// pass 2 GiB; the archive's name.
inline constexpr TCHAR MemoryWriterTooLarge[] = u"FMemoryWriter does not support data larger than 2GB. Archive name: %s.";

// LogFileManager, file reader. Error: a read past the end (count, remaining, file, size).
inline constexpr TCHAR ReadPastEnd[] = u"Requested read of %d bytes when %d bytes remain (file=%s, size=%d)";
// Warning: a short direct read (count, bytes read, system error, file).
inline constexpr TCHAR ReadFileFailed[] = u"ReadFile failed: Count=%lld Length=%lld Error=%s for file %s";
// Warning: the refill of the buffer failed (file).
inline constexpr TCHAR ReadFilePrecacheFailed[] = u"ReadFile failed during precaching for file %s";
// Error: the buffer holds nothing after a refill (position, count, size, file).
inline constexpr TCHAR ReadFileBeyondEof[] = u"ReadFile beyond EOF %lld+%lld/%lld for file %s";
// Warning: a short read while filling the buffer (count, bytes read, system error).
inline constexpr TCHAR ReadFileShortPrecache[] = u"ReadFile failed: Count=%lld ReadCount=%lld Error=%s";
// Error: a seek failed (file, position, size, system error number, system error text).
inline constexpr TCHAR SetFilePointerFailed[] = u"SetFilePointer on %s Failed %lld/%lld: %lld %s";

// LogFileManager, Error, file writer: "<message>: <file> (<system error>)" with one of the four
// messages below.
inline constexpr TCHAR WriteErrorLine[] = u"%s: %s (%s)";
inline constexpr TCHAR ErrorWritingToFile[] = u"Error writing to file";
inline constexpr TCHAR ErrorFlushingFile[] = u"Error flushing file";
inline constexpr TCHAR ErrorSeekingFile[] = u"Error seeking file";
inline constexpr TCHAR ErrorClosingFile[] = u"Error closing file";
} // namespace ArchiveLogText
