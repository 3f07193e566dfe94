// The player data storage interface's C face, in the shapes of ForwardingExports.h: each export
// checks its handle, options and function for null, answers a failed check with its kind's fixed
// value, and otherwise calls the component behind the handle.
#include "PlayerDataStorage/PlayerDataStorageClient.h"
#include "Platform/ForwardingExports.h"
#include "qnv_playerdatastorage.h"

using namespace Zelk::Farlink;

QNV_EResult QNV_PlayerDataStorage_DeleteCache(QNV_HPlayerDataStorage Handle, const QNV_PlayerDataStorage_DeleteCacheOptions* Options,
	void* ClientData, QNV_PlayerDataStorage_OnDeleteCacheCompleteCallback CompletionCallback)
{
	FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	return ForwardResult(
		[&] { return Storage->DeleteCache(*Options, ClientData, CompletionCallback); }, Storage, Options, CompletionCallback);
}

QNV_EResult QNV_PlayerDataStorage_GetFileMetadataCount(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_GetFileMetadataCountOptions* Options, int32_t* OutFileMetadataCount)
{
	const FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	return ForwardResult(
		[&] { return Storage->GetFileMetadataCount(*Options, OutFileMetadataCount); }, Storage, Options, OutFileMetadataCount);
}

QNV_EResult QNV_PlayerDataStorage_CopyFileMetadataAtIndex(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_CopyFileMetadataAtIndexOptions* Options, QNV_PlayerDataStorage_FileMetadata** OutMetadata)
{
	const FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	return ForwardResult([&] { return Storage->CopyFileMetadataAtIndex(*Options, OutMetadata); }, Storage, Options, OutMetadata);
}

QNV_EResult QNV_PlayerDataStorage_CopyFileMetadataByFilename(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_CopyFileMetadataByFilenameOptions* Options, QNV_PlayerDataStorage_FileMetadata** OutMetadata)
{
	const FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	return ForwardResult([&] { return Storage->CopyFileMetadataByFilename(*Options, OutMetadata); }, Storage, Options, OutMetadata);
}

void QNV_PlayerDataStorage_FileMetadata_Release(QNV_PlayerDataStorage_FileMetadata* FileMetadata)
{
	FPlayerDataStorageClient::ReleaseFileMetadata(FileMetadata);
}
