#include "Protocols/MediaService/MediaServiceMessages.h"

#include "HAL/SystemConsole.h"

#include <cstdio>
#include <cstring>
#include <sys/utsname.h>

namespace LibRtc
{
namespace
{
	FString ReadMachine()
	{
		utsname System;
		if (uname(&System) != 0)
		{
			return FString();
		}
		FString Machine;
		Machine.AppendAnsiChars(System.machine, static_cast<int32>(strnlen(System.machine, sizeof(System.machine))));
		LogToSystemConsoleFormatted(u"Device Type: %s\n", *Machine);
		return Machine;
	}

	// The firmware's system vendor; containers and some virtual machines expose none.
	FString ReadVendor()
	{
		FString Vendor;
		if (FILE* File = std::fopen("/sys/class/dmi/id/sys_vendor", "r"))
		{
			char Line[256] = {};
			if (std::fgets(Line, sizeof(Line), File))
			{
				Vendor.AppendAnsiChars(Line, static_cast<int32>(strnlen(Line, sizeof(Line))));
				Vendor.TrimBothEndsInPlace();
			}
			std::fclose(File);
		}
		return Vendor.IsEmpty() ? FString(u"Unknown") : Vendor;
	}
} // namespace

const FDeviceInfo& GetDeviceInfo()
{
	// Never destroyed: joins may still be written while the process's statics go.
	static const FDeviceInfo* const Info = new FDeviceInfo{ReadMachine(), ReadVendor(), FString(u"Linux")};
	return *Info;
}
} // namespace LibRtc
