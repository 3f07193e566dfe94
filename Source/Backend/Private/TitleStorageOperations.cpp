/*
 * Reads the answer to a title storage file query into its model. FromJson takes the "files" array
 * and the optional throttling limits from the root, and ReadFile reads each file with its links
 * and metadata through the smaller readers. Each reader stops at the first field that fails,
 * possibly leaving its output half filled; FromJson clears that up by resetting the whole result.
 */
#include "Backend/TitleStorageOperations.h"

#include "Json/JsonDateTime.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink::TitleStorage::Schema
{
namespace
{
// Links, metadata and throttling are optional objects: null leaves them unset, an object is read,
// any other kind fails.
bool ReadLink(const FJsonVariant& Value, FTitleStorageLinkModel& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && JsonReadString(Field(*Object, u"url"), Out.Url) && JsonValueToDateTime(Field(*Object, u"expiresAt"), Out.ExpiresAt);
}

bool ReadMetadata(const FJsonVariant& Value, FTitleStorageFileMetadataModel& Out)
{
	const FJsonObject* Object = AsObject(Value);
	// Once a metadata object is present, its date goes through the plain read, not an optional
	// one.
	return Object && JsonReadString(Field(*Object, u"hash"), Out.Hash)
		&& JsonValueToDateTime(Field(*Object, u"lastModified"), Out.LastModified) && JsonReadInt64(Field(*Object, u"size"), Out.Size);
}

bool ReadThrottling(const FJsonVariant& Value, FTitleStorageThrottlingModel& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && JsonReadBool(Field(*Object, u"folderThrottled"), Out.bFolderThrottled)
		&& JsonReadInt64(Field(*Object, u"maxFileSizeBytes"), Out.MaxFileSizeBytes)
		&& JsonReadInt64(Field(*Object, u"maxFolderSizeBytes"), Out.MaxFolderSizeBytes)
		&& JsonReadInt64(Field(*Object, u"maxFileCount"), Out.MaxFileCount);
}

bool ReadFile(const FJsonVariant& Value, FTitleStorageFileModel& Out)
{
	const FJsonObject* Object = AsObject(Value);
	// Both links share ReadLink and are optional separately, so a file may carry a "getLink" while
	// its "putLink" is null.
	return Object && JsonReadString(Field(*Object, u"fullPath"), Out.FullPath) && JsonReadString(Field(*Object, u"filePath"), Out.FilePath)
		&& ReadOptionalJsonOf(Field(*Object, u"getLink"), Out.GetLink, &ReadLink)
		&& ReadOptionalJsonOf(Field(*Object, u"putLink"), Out.PutLink, &ReadLink)
		&& ReadOptionalJsonOf(Field(*Object, u"metadata"), Out.Metadata, &ReadMetadata)
		&& JsonReadBool(Field(*Object, u"fileLocked"), Out.bFileLocked);
}
} // namespace

bool FromJson(const FJsonVariant& Root, FTitleStorageMatchResultModel& Out)
{
	const FJsonObject* Object = AsObject(Root);
	if (Object && ReadJsonArrayOf(Field(*Object, u"files"), Out.Files, &ReadFile)
		&& ReadOptionalJsonOf(Field(*Object, u"throttling"), Out.Throttling, &ReadThrottling))
	{
		return true;
	}
	// Files may already be filled when "throttling" fails, so the model is reset and a caller
	// never sees files from a refused answer.
	Out = FTitleStorageMatchResultModel();
	return false;
}
} // namespace Zelk::Farlink::TitleStorage::Schema
