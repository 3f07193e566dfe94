// The per-user store of small persistent settings (the machine id lives here): one file,
// readable and writable by its owner only, in the library's directory under the user's data
// directory ($XDG_DATA_HOME, or ~/.local/share). Writes replace the file atomically, so a reader
// or a crash never sees half a file.
//
// File format: UTF-8 text, one entry per line, "key=value". The key runs to the first "="; keys
// hold no "=" and neither keys nor values hold line breaks. Lines without "=" are ignored; when a
// key appears twice the later line holds.
//
// One store object may be used from several threads of the process.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

using FUserDefaultsEntries = std::vector<std::pair<std::string, std::string>>;

// The entries of a file's text, in file order, each key once (its last value).
FUserDefaultsEntries ParseUserDefaults(std::string_view Text);
std::string FormatUserDefaults(const FUserDefaultsEntries& Entries);

class FLinuxUserDefaults
{
public:
	explicit FLinuxUserDefaults(std::string InFilePath);

	// The store of the current user; an empty path (every read and write fails) when the user has
	// no home directory.
	static std::string DefaultFilePath();

	// False when the key is not stored or the file cannot be read.
	bool GetString(std::string_view Key, std::string& OutValue) const;
	// False when the key or value cannot be stored (see the format), the directory cannot be
	// made, or an existing file cannot be read (it is then left alone).
	bool SetString(std::string_view Key, std::string_view Value);

	const std::string& GetFilePath() const { return FilePath; }

private:
	std::string FilePath;
};
