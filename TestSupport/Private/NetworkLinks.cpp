/*
 * Waits for network interfaces to come up by polling their kernel flags through a throwaway
 * datagram socket, until all run or the deadline passes.
 */
#include "NetworkLinks.h"

#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace
{
bool IsRunning(int Socket, const char* Name)
{
	ifreq Request{};
	// Copying one byte less than the zeroed field holds keeps the name terminated.
	std::strncpy(Request.ifr_name, Name, IFNAMSIZ - 1);
	return ioctl(Socket, SIOCGIFFLAGS, &Request) == 0 && (Request.ifr_flags & IFF_RUNNING) != 0;
}
} // namespace

bool WaitUntilLinksRun(std::initializer_list<const char*> Names, double Seconds)
{
	const int Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (Socket < 0)
	{
		return false;
	}
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	bool bAllRun = false;
	while (true)
	{
		bAllRun = true;
		for (const char* Name : Names)
		{
			bAllRun = bAllRun && IsRunning(Socket, Name);
		}
		// Tested after a full pass, so the links are checked once even when Seconds is 0, and an
		// empty list succeeds at once.
		if (bAllRun || std::chrono::steady_clock::now() >= Deadline)
		{
			break;
		}
		// With no descriptors, poll is just a 5 ms sleep.
		poll(nullptr, 0, 5);
	}
	close(Socket);
	return bAllRun;
}
