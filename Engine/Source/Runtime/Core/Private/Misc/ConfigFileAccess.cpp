#include "Misc/ConfigFileAccess.h"

#include "Misc/ConfigCache.h"
#include "Misc/ConfigPaths.h"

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
bool FileExists(const FString& /*FileName*/)
{
	return false;
}

bool LoadText(const FString& /*FileName*/, FString& /*OutText*/)
{
	return false;
}

bool SaveText(const FString& /*FileName*/, const FString& /*Text*/)
{
	return false;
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
