/*
 * Keeps small settings as key=value lines in one text file. Nothing is cached: a lookup reads and
 * parses the whole file, and a store reads it, changes or appends one entry, formats all entries
 * and renames a finished temporary file over the old one. One mutex serves all store objects of
 * the process, so two stores cannot lose each other's entry. Lookups take no lock, because the
 * rename shows them either the old file or the new one.
 */
#include "HAL/Linux/LinuxUserDefaults.h"

#include "HAL/Linux/LinuxDataDirectory.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The store holds a handful of short entries; anything larger is not ours.
constexpr size_t MaxFileSize = 1 << 20;
constexpr const char* FileName = "UserDefaults";

// Serialises the read-modify-write of SetString inside the process.
std::mutex GWriteMutex;

enum class EReadResult
{
	Read,
	Missing,
	Failed,
};

// O_NONBLOCK: a named pipe at the path would hold the open until a writer came, and the machine id
// is asked for on the game's thread; the open returns at once instead and anything but a regular
// file is refused, as is one too large to be ours, unread.
EReadResult ReadWholeFile(const std::string& Path, std::string& OutText)
{
	OutText.clear();
	const int File = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
	if (File < 0)
	{
		// SetString starts an empty store only when the file is missing; after another failure it
		// must not replace entries it could not read.
		return errno == ENOENT ? EReadResult::Missing : EReadResult::Failed;
	}
	struct stat Status;
	if (fstat(File, &Status) != 0 || !S_ISREG(Status.st_mode) || static_cast<uint64_t>(Status.st_size) > MaxFileSize)
	{
		close(File);
		return EReadResult::Failed;
	}
	char Chunk[4096];
	EReadResult Result = EReadResult::Read;
	for (;;)
	{
		const ssize_t Read = read(File, Chunk, sizeof(Chunk));
		if (Read < 0 && errno == EINTR)
		{
			continue;
		}
		// The limit is checked again here because the file can grow after fstat.
		if (Read < 0 || OutText.size() + static_cast<size_t>(Read) > MaxFileSize)
		{
			Result = EReadResult::Failed;
			break;
		}
		if (Read == 0)
		{
			break;
		}
		OutText.append(Chunk, static_cast<size_t>(Read));
	}
	close(File);
	return Result;
}

bool WriteAll(int File, const std::string& Text)
{
	size_t Done = 0;
	while (Done < Text.size())
	{
		const ssize_t Written = write(File, Text.data() + Done, Text.size() - Done);
		if (Written < 0 && errno == EINTR)
		{
			continue;
		}
		if (Written <= 0)
		{
			return false;
		}
		Done += static_cast<size_t>(Written);
	}
	return true;
}

// Makes every missing directory of Path (private to the user); true when Path is a directory.
bool MakeDirectories(const std::string& Path)
{
	// The search starts at 1 to skip the root slash: "/a/b" makes "/a", then, with no slash left,
	// "/a/b" itself. EEXIST is accepted even if the name is a file, which is why the end result is
	// checked with stat.
	for (size_t Slash = Path.find('/', 1); ; Slash = Path.find('/', Slash + 1))
	{
		const std::string Prefix = Path.substr(0, Slash);
		if (mkdir(Prefix.c_str(), 0700) != 0 && errno != EEXIST)
		{
			return false;
		}
		if (Slash == std::string::npos)
		{
			break;
		}
	}
	struct stat Status;
	return stat(Path.c_str(), &Status) == 0 && S_ISDIR(Status.st_mode);
}

std::string DirectoryOf(const std::string& Path)
{
	const size_t Slash = Path.rfind('/');
	return Slash == std::string::npos || Slash == 0 ? std::string("/") : Path.substr(0, Slash);
}

} // namespace

FUserDefaultsEntries ParseUserDefaults(std::string_view Text)
{
	FUserDefaultsEntries Entries;
	while (!Text.empty())
	{
		const size_t LineEnd = Text.find('\n');
		std::string_view Line = Text.substr(0, LineEnd);
		// A last line without a break must end the loop here, since npos + 1 would wrap to 0 and
		// yield the same text again.
		Text = LineEnd == std::string_view::npos ? std::string_view() : Text.substr(LineEnd + 1);
		if (!Line.empty() && Line.back() == '\r')
		{
			Line.remove_suffix(1);
		}
		// Only the first "=" separates: "a=b=c" gives key "a" and value "b=c".
		const size_t Equals = Line.find('=');
		if (Equals == std::string_view::npos)
		{
			continue;
		}
		const std::string_view Key = Line.substr(0, Equals);
		const std::string_view Value = Line.substr(Equals + 1);
		bool bReplaced = false;
		for (auto& Entry : Entries)
		{
			if (Entry.first == Key)
			{
				// A repeated key keeps the position of its first line and takes the later value.
				Entry.second = Value;
				bReplaced = true;
				break;
			}
		}
		if (!bReplaced)
		{
			Entries.emplace_back(Key, Value);
		}
	}
	return Entries;
}

std::string FormatUserDefaults(const FUserDefaultsEntries& Entries)
{
	std::string Text;
	for (const auto& Entry : Entries)
	{
		Text.append(Entry.first).append(1, '=').append(Entry.second).append(1, '\n');
	}
	return Text;
}

FLinuxUserDefaults::FLinuxUserDefaults(std::string InFilePath)
	: FilePath(std::move(InFilePath))
{
}

std::string FLinuxUserDefaults::DefaultFilePath()
{
	const std::string Directory = LinuxLibraryDataDirectory();
	return Directory.empty() ? std::string() : Directory + "/" + FileName;
}

bool FLinuxUserDefaults::GetString(std::string_view Key, std::string& OutValue) const
{
	if (FilePath.empty())
	{
		return false;
	}
	std::string Text;
	if (ReadWholeFile(FilePath, Text) != EReadResult::Read)
	{
		return false;
	}
	for (const auto& Entry : ParseUserDefaults(Text))
	{
		if (Entry.first == Key)
		{
			OutValue = Entry.second;
			return true;
		}
	}
	return false;
}

bool FLinuxUserDefaults::SetString(std::string_view Key, std::string_view Value)
{
	// Refuses what the parser would read back differently: an "=" in the key would move the split,
	// and a line break would start another entry.
	if (FilePath.empty() || Key.empty() || Key.find_first_of("=\r\n") != std::string_view::npos
		|| Value.find_first_of("\r\n") != std::string_view::npos)
	{
		return false;
	}

	std::lock_guard<std::mutex> Lock(GWriteMutex);
	std::string Text;
	if (ReadWholeFile(FilePath, Text) == EReadResult::Failed)
	{
		return false;
	}
	FUserDefaultsEntries Entries = ParseUserDefaults(Text);
	bool bReplaced = false;
	for (auto& Entry : Entries)
	{
		if (Entry.first == Key)
		{
			Entry.second = Value;
			bReplaced = true;
		}
	}
	if (!bReplaced)
	{
		Entries.emplace_back(Key, Value);
	}

	const std::string Directory = DirectoryOf(FilePath);
	if (!MakeDirectories(Directory))
	{
		return false;
	}
	// The temporary lies beside the target because rename cannot cross file systems. mkostemp
	// writes the chosen name over the X characters in place.
	std::string TempPath = FilePath + ".XXXXXX";
	const int File = mkostemp(TempPath.data(), O_CLOEXEC);
	if (File < 0)
	{
		return false;
	}
	// The data is synced before the rename, so the final name does not come to stand for contents
	// that never reached the disk.
	const bool bWritten = fchmod(File, 0600) == 0 && WriteAll(File, FormatUserDefaults(Entries)) && fsync(File) == 0;
	const bool bClosed = close(File) == 0;
	if (!bWritten || !bClosed || rename(TempPath.c_str(), FilePath.c_str()) != 0)
	{
		unlink(TempPath.c_str());
		return false;
	}
	return true;
}
