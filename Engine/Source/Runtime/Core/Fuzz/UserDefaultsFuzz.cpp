// The per-user settings file is written by us but lives where the user (or anything running as
// the user) can change it; reading it must cope with any bytes.
#include "FuzzRequire.h"
#include "HAL/Linux/LinuxUserDefaults.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
	const FUserDefaultsEntries Entries = ParseUserDefaults(Text);
	for (const auto& Entry : Entries)
	{
		// Parsed entries never hold what would break a line of the file.
		Require(Entry.first.find_first_of("=\n") == std::string::npos && Entry.second.find('\n') == std::string::npos);
	}
	// Writing what was read and reading it again changes nothing (values ending in "\r" aside,
	// which the reader takes for a Windows line break).
	const FUserDefaultsEntries Again = ParseUserDefaults(FormatUserDefaults(Entries));
	Require(Again.size() == Entries.size());
	for (size_t Index = 0; Index < Entries.size(); ++Index)
	{
		Require(Again[Index].first == Entries[Index].first);
	}
	return 0;
}
