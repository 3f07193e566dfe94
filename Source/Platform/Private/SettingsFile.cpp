/*
 * Loads the ini file named by the environment over the SDK configuration already in memory, and
 * reports the result separately. CombineSettingsFile only records what happened, and
 * LogSettingsFileOutcome turns that record into a line later.
 */
#include "SettingsFile.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "String/CharConversion.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Zelk::Farlink
{
namespace
{
// Far beyond any settings file; a larger file is a mistake, not settings.
constexpr long MaxSettingsFileBytes = 4L * 1024 * 1024;

bool ReadWholeFile(const char* Path, std::string& OutText)
{
	std::FILE* File = std::fopen(Path, "rb");
	if (!File)
	{
		return false;
	}
	bool bRead = std::fseek(File, 0, SEEK_END) == 0;
	// A failed ftell gives -1, which the range check below rejects together with oversized files.
	const long Size = bRead ? std::ftell(File) : -1;
	bRead = bRead && Size >= 0 && Size <= MaxSettingsFileBytes && std::fseek(File, 0, SEEK_SET) == 0;
	if (bRead)
	{
		OutText.resize(static_cast<size_t>(Size));
		// An empty file counts as read. A short read fails the whole file, so half a file is never
		// combined.
		bRead = Size == 0 || std::fread(OutText.data(), 1, OutText.size(), File) == OutText.size();
	}
	std::fclose(File);
	return bRead;
}
} // namespace

FSettingsFileOutcome CombineSettingsFile()
{
	FSettingsFileOutcome Outcome;
	// Not from the environment of a program that runs with raised privileges: the file decides
	// whom the library trusts.
	const char* Path = secure_getenv("QNV_CONFIG_FILE");
	if (!Path || Path[0] == '\0')
	{
		return Outcome;
	}
	Outcome.bNamed = true;
	const FUtf8ToWide WidePath(Path);
	Outcome.Path = FString(WidePath.Get(), WidePath.Length());

	std::string Bytes;
	FIniFile* SdkIni = GConfig ? GConfig->FindConfigFile(GSdkIniName) : nullptr;
	// A zero byte would end the C string converted below and silently drop the settings after it.
	if (!SdkIni || !ReadWholeFile(Path, Bytes) || Bytes.find('\0') != std::string::npos)
	{
		return Outcome;
	}
	// Skips a three-byte UTF-8 byte order mark, which would otherwise stick to the first line.
	const size_t Start = Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
	const FUtf8ToWide Text(Bytes.c_str() + Start);
	SdkIni->CombineText(FString(Text.Get(), Text.Length()));
	Outcome.bCombined = true;
	return Outcome;
}

void LogSettingsFileOutcome(const FSettingsFileOutcome& Outcome)
{
	if (!Outcome.bNamed)
	{
		return;
	}
	if (Outcome.bCombined)
	{
		QNV_LOG(LogQNV, Log, u"Settings read from %s", *Outcome.Path);
	}
	else
	{
		QNV_LOG(LogQNV, Warning, u"The settings file %s could not be read; the built-in settings stand", *Outcome.Path);
	}
}
} // namespace Zelk::Farlink
