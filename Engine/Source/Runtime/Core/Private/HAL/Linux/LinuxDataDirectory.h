// Where the library keeps its per-user files on Linux: one directory named after the library under
// the user's data directory ($XDG_DATA_HOME when it is absolute, else ~/.local/share). The user
// defaults store and the default file sandbox both live there. Any thread may call.
#pragma once

#include <string>

// The user's home directory ($HOME when absolute, else the password database); empty when there
// is none.
std::string LinuxHomeDirectory();

// "<data home>/qnvsdk" without a trailing "/"; empty when the user has neither an absolute
// $XDG_DATA_HOME nor a home directory.
std::string LinuxLibraryDataDirectory();
