/*
 * Serves config files from memory by adding handlers to the config cache's exists, load and save
 * overrides for the lifetime of the object. The handlers capture this, so the object must stay in
 * place until the destructor removes them. Each query is counted, whether or not it finds a file.
 */
#include "FakeConfigFiles.h"

#include "Misc/ConfigCache.h"

FFakeConfigFiles::FFakeConfigFiles()
{
	FConfigFileExistsOverride::FDelegate Exists;
	Exists.BindLambda([this](const FString& FileName, bool& bOutExists) {
		++ExistsQueries;
		// Keeps a yes that was already given and never turns it into a no.
		bOutExists = bOutExists || Files.Contains(FileName);
	});
	ExistsHandle = FConfigCache::OnFileExistsOverride().Add(Exists);

	FConfigFileLoadOverride::FDelegate Load;
	Load.BindLambda([this](const FString& FileName, FString& OutText) {
		++LoadQueries;
		// For an unknown file OutText is left as it came.
		if (const FString* Text = Files.Find(FileName))
		{
			OutText = *Text;
		}
	});
	LoadHandle = FConfigCache::OnFileLoadOverride().Add(Load);

	FConfigFileSaveOverride::FDelegate Save;
	Save.BindLambda([this](const FString& FileName, const FString& Text, bool& bOutTaken) {
		++SaveQueries;
		// While saves are not accepted, the attempt is counted but bOutTaken and Files stay
		// unchanged.
		if (bAcceptSaves)
		{
			Files.Put(FileName, Text);
			bOutTaken = true;
		}
	});
	SaveHandle = FConfigCache::OnFileSaveOverride().Add(Save);
}

FFakeConfigFiles::~FFakeConfigFiles()
{
	FConfigCache::OnFileExistsOverride().Remove(ExistsHandle);
	FConfigCache::OnFileLoadOverride().Remove(LoadHandle);
	FConfigCache::OnFileSaveOverride().Remove(SaveHandle);
}

void FFakeConfigFiles::SetFile(const FString& FileName, const FString& Text)
{
	Files.Put(FileName, Text);
}

const FString* FFakeConfigFiles::GetFile(const FString& FileName) const
{
	return Files.Find(FileName);
}
