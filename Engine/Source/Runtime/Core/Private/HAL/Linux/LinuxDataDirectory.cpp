/*
 * Builds the per-user path from the environment first and the password database second, without
 * touching the directory itself.
 */
#include "HAL/Linux/LinuxDataDirectory.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace
{
constexpr const char* LibraryDirectoryName = "qnvsdk";
}

std::string LinuxHomeDirectory()
{
	const char* Home = std::getenv("HOME");
	if (Home && Home[0] == '/')
	{
		return Home;
	}
	passwd Entry;
	passwd* Found = nullptr;
	char Buffer[4096];
	// A user without an entry still gives 0, but with Found null, so both are tested. The strings
	// of Entry lie in Buffer, so the result must be a copy.
	if (getpwuid_r(getuid(), &Entry, Buffer, sizeof(Buffer), &Found) == 0 && Found && Found->pw_dir
		&& Found->pw_dir[0] == '/')
	{
		return Found->pw_dir;
	}
	return std::string();
}

std::string LinuxLibraryDataDirectory()
{
	std::string DataHome;
	const char* XdgDataHome = std::getenv("XDG_DATA_HOME");
	// Relative values are invalid for this variable and must be ignored.
	if (XdgDataHome && XdgDataHome[0] == '/')
	{
		DataHome = XdgDataHome;
	}
	else
	{
		const std::string Home = LinuxHomeDirectory();
		if (Home.empty())
		{
			return std::string();
		}
		DataHome = Home + "/.local/share";
	}
	while (DataHome.size() > 1 && DataHome.back() == '/')
	{
		DataHome.pop_back();
	}
	// The loop keeps a lone "/"; clearing it gives "/qnvsdk" instead of "//qnvsdk".
	if (DataHome == "/")
	{
		DataHome.clear();
	}
	return DataHome + "/" + LibraryDirectoryName;
}
