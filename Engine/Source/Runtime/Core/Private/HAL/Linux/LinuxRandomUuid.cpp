#include "HAL/Linux/LinuxPlatform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace
{
// Fills Bytes from the kernel's generator, first through getrandom and, where the kernel predates
// it, through /dev/urandom.
bool ReadRandomBytes(uint8* Bytes, SIZE_T Count)
{
	SIZE_T Done = 0;
	while (Done < Count)
	{
		const ssize_t Read = getrandom(Bytes + Done, Count - Done, 0);
		if (Read < 0 && errno == EINTR)
		{
			continue;
		}
		if (Read <= 0)
		{
			break;
		}
		Done += static_cast<SIZE_T>(Read);
	}
	if (Done == Count)
	{
		return true;
	}

	const int File = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
	if (File < 0)
	{
		return false;
	}
	Done = 0;
	while (Done < Count)
	{
		const ssize_t Read = read(File, Bytes + Done, Count - Done);
		if (Read < 0 && errno == EINTR)
		{
			continue;
		}
		if (Read <= 0)
		{
			break;
		}
		Done += static_cast<SIZE_T>(Read);
	}
	close(File);
	return Done == Count;
}
} // namespace

bool FLinuxPlatform::MakeRandomUuid(uint8 (&OutBytes)[16])
{
	if (!ReadRandomBytes(OutBytes, sizeof(OutBytes)))
	{
		return false;
	}
	// Version 4 in the high nibble of byte 6, the RFC 4122 variant (binary 10) atop byte 8.
	OutBytes[6] = static_cast<uint8>((OutBytes[6] & 0x0F) | 0x40);
	OutBytes[8] = static_cast<uint8>((OutBytes[8] & 0x3F) | 0x80);
	return true;
}
