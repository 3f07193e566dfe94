/*
 * Measures how often each thread of the process woke while a piece of work ran, by the kernel's
 * count of voluntary context switches. The counts are read from /proc before and after the work
 * and matched by thread id. The result leaves out the calling thread and any thread not present in
 * both readings.
 */
#include "ThreadWakeups.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace
{
// The kernel's status file of one thread: "Name:\t<name>" first, "voluntary_ctxt_switches:\t<n>"
// near the end. False when the thread ended before it could be read.
bool ReadStatus(int64 ThreadId, FThreadWakeups& Out)
{
	std::ifstream File("/proc/self/task/" + std::to_string(ThreadId) + "/status");
	if (!File)
	{
		return false;
	}
	Out.ThreadId = ThreadId;
	bool bCounted = false;
	std::string Line;
	while (std::getline(File, Line))
	{
		// rfind from position 0 matches only at the start of the line, so
		// "nonvoluntary_ctxt_switches:" is not taken for the voluntary count below.
		if (Line.rfind("Name:", 0) == 0)
		{
			// 5 is the length of "Name:"; the search skips the tab after it.
			const size_t Start = Line.find_first_not_of(" \t", 5);
			Out.Name = Start == std::string::npos ? std::string() : Line.substr(Start);
		}
		else if (Line.rfind("voluntary_ctxt_switches:", 0) == 0)
		{
			Out.Wakeups = std::strtoll(Line.c_str() + std::strlen("voluntary_ctxt_switches:"), nullptr, 10);
			bCounted = true;
		}
	}
	// A file that ended before the count appeared is reported as unread, not as zero wakeups.
	return bCounted;
}
} // namespace

std::vector<FThreadWakeups> ReadThreadWakeups()
{
	std::vector<FThreadWakeups> Threads;
	DIR* Listing = opendir("/proc/self/task");
	if (Listing == nullptr)
	{
		return Threads;
	}
	while (const dirent* Entry = readdir(Listing))
	{
		if (Entry->d_name[0] == '.')
		{
			continue;
		}
		FThreadWakeups Thread;
		if (ReadStatus(std::strtoll(Entry->d_name, nullptr, 10), Thread))
		{
			Threads.push_back(std::move(Thread));
		}
	}
	closedir(Listing);
	return Threads;
}

std::vector<FThreadWakeups> CountThreadWakeups(const std::function<void()>& During)
{
	// The caller is left out because its own waiting inside During would show up as wakeups.
	const int64 Caller = static_cast<int64>(syscall(SYS_gettid));
	std::map<int64, int64> Before;
	for (const FThreadWakeups& Thread : ReadThreadWakeups())
	{
		Before[Thread.ThreadId] = Thread.Wakeups;
	}
	During();
	std::vector<FThreadWakeups> Counted;
	for (FThreadWakeups& Thread : ReadThreadWakeups())
	{
		const auto Found = Before.find(Thread.ThreadId);
		if (Thread.ThreadId == Caller || Found == Before.end())
		{
			continue;
		}
		// Turns the running total into the change: 120 before and 127 after gives 7.
		Thread.Wakeups -= Found->second;
		Counted.push_back(std::move(Thread));
	}
	return Counted;
}
