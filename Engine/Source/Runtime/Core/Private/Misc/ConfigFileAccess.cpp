#include "Misc/ConfigFileAccess.h"

#include "HAL/FileManager.h"
#include "Misc/ConfigCache.h"
#include "Misc/ConfigPaths.h"
#include "Misc/FileContents.h"

bool DoesConfigFileExist(const FString& FileName)
{
	if (!IsConfigPathAllowed(FileName))
	{
		return false;
	}
	bool bExists = false;
	FConfigCache::OnFileExistsOverride().Broadcast(FileName, bExists);
	return bExists || ConfigDisk::FileExists(FileName);
}

bool LoadConfigFileText(const FString& FileName, FString& OutText)
{
	if (!IsConfigPathAllowed(FileName))
	{
		return false;
	}
	FString Text;
	FConfigCache::OnFileLoadOverride().Broadcast(FileName, Text);
	if (Text.IsEmpty() && !ConfigDisk::LoadText(FileName, Text))
	{
		return false;
	}
	OutText = static_cast<FString&&>(Text);
	return true;
}

bool SaveConfigFileText(const FString& FileName, const FString& Text)
{
	if (!IsConfigPathAllowed(FileName))
	{
		return false;
	}
	bool bTaken = false;
	FConfigCache::OnFileSaveOverride().Broadcast(FileName, Text, bTaken);
	return bTaken || ConfigDisk::SaveText(FileName, Text);
}

namespace ConfigDisk
{
bool FileExists(const FString& FileName)
{
	return FFileManager::Get().FileExists(*FileName);
}

bool LoadText(const FString& FileName, FString& OutText)
{
	return LoadFileToString(OutText, *FileName);
}

bool SaveText(const FString& FileName, const FString& Text)
{
	// Ini files go out as UTF-8 without a mark, whatever they hold.
	return SaveStringToFile(*Text, Text.Len(), *FileName, EFileTextEncoding::EncodingUtf8);
}
} // namespace ConfigDisk

bool FindConfigKeyName(const TCHAR* Key, FInternedName& OutName)
{
	const FInternedName Name = FInternedName::FromWide(Key, EInternMode::FindOnly);
	if (Name.IsNone() && !Name.EqualsString(Key))
	{
		return false;
	}
	OutName = Name;
	return true;
}
