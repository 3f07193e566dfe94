/*
 * Reads /proc afresh at each call and keeps no state: the ids that one function lists can be
 * passed to the other to read that thread's switch counter.
 */
#include "Linux/ProcessThreads.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace LibRtc
{
std::vector<FProcessThread> ListProcessThreads()
{
	std::vector<FProcessThread> Threads;
	DIR* Tasks = opendir("/proc/self/task");
	if (!Tasks)
	{
		return Threads;
	}
	while (const dirent* Entry = readdir(Tasks))
	{
		// Skips "." and "..", which are not thread ids.
		if (Entry->d_name[0] == '.')
		{
			continue;
		}
		const std::string Path = std::string("/proc/self/task/") + Entry->d_name + "/comm";
		FILE* File = std::fopen(Path.c_str(), "r");
		if (!File)
		{
			// Ended between the listing and the read.
			continue;
		}
		char Name[64] = {};
		if (std::fgets(Name, sizeof(Name), File))
		{
			Name[std::strcspn(Name, "\n")] = '\0';
			Threads.push_back({static_cast<int32>(std::atoi(Entry->d_name)), Name});
		}
		std::fclose(File);
	}
	closedir(Tasks);
	return Threads;
}

int64 CountVoluntarySwitches(int32 Id)
{
	const std::string Path = "/proc/self/task/" + std::to_string(Id) + "/status";
	FILE* File = std::fopen(Path.c_str(), "r");
	if (!File)
	{
		return -1;
	}
	// Stays -1 too when no line carries the key.
	int64 Count = -1;
	char Line[256];
	while (std::fgets(Line, sizeof(Line), File))
	{
		constexpr const char Key[] = "voluntary_ctxt_switches:";
		// Compared from the start of the line, so "nonvoluntary_ctxt_switches:" does not match;
		// sizeof(Key) - 1 leaves out the terminator.
		if (std::strncmp(Line, Key, sizeof(Key) - 1) == 0)
		{
			Count = std::strtoll(Line + sizeof(Key) - 1, nullptr, 10);
			break;
		}
	}
	std::fclose(File);
	return Count;
}
} // namespace LibRtc
