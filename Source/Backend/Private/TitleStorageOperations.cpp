#include "Backend/TitleStorageOperations.h"

#include "Json/JsonDateTime.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink::TitleStorage::Schema
{
namespace
{
// Null leaves Out unset; an object read by Read sets it; any other kind fails.
template <typename TRecord, typename TRead>
bool ReadOptionalObject(const FJsonVariant& Value, TMaybe<TRecord>& Out, TRead&& Read)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	const FJsonObject* Object = AsObject(Value);
	TRecord Record;
	if (!Object || !Read(*Object, Record))
	{
		return false;
	}
	Out.SetMoved(std::move(Record));
	return true;
}

bool ReadLink(const FJsonObject& Object, FTitleStorageLinkModel& Out)
{
	return JsonReadString(Field(Object, u"url"), Out.Url) && JsonValueToDateTime(Field(Object, u"expiresAt"), Out.ExpiresAt);
}

bool ReadMetadata(const FJsonObject& Object, FTitleStorageFileMetadataModel& Out)
{
	return JsonReadString(Field(Object, u"hash"), Out.Hash) && JsonValueToDateTime(Field(Object, u"lastModified"), Out.LastModified)
		&& JsonReadInt64(Field(Object, u"size"), Out.Size);
}

bool ReadThrottling(const FJsonObject& Object, FTitleStorageThrottlingModel& Out)
{
	return JsonReadBool(Field(Object, u"folderThrottled"), Out.bFolderThrottled)
		&& JsonReadInt64(Field(Object, u"maxFileSizeBytes"), Out.MaxFileSizeBytes)
		&& JsonReadInt64(Field(Object, u"maxFolderSizeBytes"), Out.MaxFolderSizeBytes)
		&& JsonReadInt64(Field(Object, u"maxFileCount"), Out.MaxFileCount);
}

bool ReadFile(const FJsonVariant& Value, FTitleStorageFileModel& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && JsonReadString(Field(*Object, u"fullPath"), Out.FullPath) && JsonReadString(Field(*Object, u"filePath"), Out.FilePath)
		&& ReadOptionalObject(Field(*Object, u"getLink"), Out.GetLink, &ReadLink)
		&& ReadOptionalObject(Field(*Object, u"putLink"), Out.PutLink, &ReadLink)
		&& ReadOptionalObject(Field(*Object, u"metadata"), Out.Metadata, &ReadMetadata)
		&& JsonReadBool(Field(*Object, u"fileLocked"), Out.bFileLocked);
}
} // namespace

bool FromJson(const FJsonVariant& Root, FTitleStorageMatchResultModel& Out)
{
	const FJsonObject* Object = AsObject(Root);
	if (Object && ReadJsonArrayOf(Field(*Object, u"files"), Out.Files, &ReadFile)
		&& ReadOptionalObject(Field(*Object, u"throttling"), Out.Throttling, &ReadThrottling))
	{
		return true;
	}
	Out = FTitleStorageMatchResultModel();
	return false;
}
} // namespace Zelk::Farlink::TitleStorage::Schema
