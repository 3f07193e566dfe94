// The player data storage interface's C face, in the shapes of ForwardingExports.h: each export
// checks its handle, options and function for null, answers a failed check with its kind's fixed
// value, and otherwise calls the component behind the handle.
#include "PlayerDataStorage/PlayerDataStorageClient.h"
#include "Platform/ForwardingExports.h"
#include "qnv_playerdatastorage.h"

using namespace Zelk::Farlink;

// Returns nothing, so the caller learns the outcome, including a refusal, through the callback
// alone.
void QNV_PlayerDataStorage_QueryFile(QNV_HPlayerDataStorage Handle, const QNV_PlayerDataStorage_QueryFileOptions* Options, void* ClientData,
	QNV_PlayerDataStorage_OnQueryFileCompleteCallback CompletionCallback)
{
	FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	// The lambda dereferences Storage and Options, so it may run only after the trailing arguments
	// have passed their null checks. ClientData is not among them: null is a valid value and goes
	// through unchanged.
	ForwardAsync<QNV_PlayerDataStorage_QueryFileCallbackInfo>(
		CompletionCallback, ClientData, [&] { Storage->QueryFile(*Options, ClientData, CompletionCallback); }, Storage, Options);
}

void QNV_PlayerDataStorage_QueryFileList(QNV_HPlayerDataStorage Handle, const QNV_PlayerDataStorage_QueryFileListOptions* Options,
	void* ClientData, QNV_PlayerDataStorage_OnQueryFileListCompleteCallback CompletionCallback)
{
	FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	// The template argument must be the info type that this callback takes, because a failed check
	// is answered through the same callback. Copying the line for a new export means changing both
	// together.
	ForwardAsync<QNV_PlayerDataStorage_QueryFileListCallbackInfo>(
		CompletionCallback, ClientData, [&] { Storage->QueryFileList(*Options, ClientData, CompletionCallback); }, Storage, Options);
}

void QNV_PlayerDataStorage_DeleteFile(QNV_HPlayerDataStorage Handle, const QNV_PlayerDataStorage_DeleteFileOptions* Options, void* ClientData,
	QNV_PlayerDataStorage_OnDeleteFileCompleteCallback CompletionCallback)
{
	FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	// The lambda captures locals by reference, which holds only while this function runs; work
	// that goes on later must copy what it needs from Options inside DeleteFile.
	ForwardAsync<QNV_PlayerDataStorage_DeleteFileCallbackInfo>(
		CompletionCallback, ClientData, [&] { Storage->DeleteFile(*Options, ClientData, CompletionCallback); }, Storage, Options);
}

void QNV_PlayerDataStorage_DuplicateFile(QNV_HPlayerDataStorage Handle, const QNV_PlayerDataStorage_DuplicateFileOptions* Options,
	void* ClientData, QNV_PlayerDataStorage_OnDuplicateFileCompleteCallback CompletionCallback)
{
	FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	// Only the options pointer is checked here. The source and destination names inside it are
	// left to DuplicateFile.
	ForwardAsync<QNV_PlayerDataStorage_DuplicateFileCallbackInfo>(
		CompletionCallback, ClientData, [&] { Storage->DuplicateFile(*Options, ClientData, CompletionCallback); }, Storage, Options);
}

// Gives back a handle to the transfer in addition to the later callback, so the caller can refer
// to the transfer while it runs.
QNV_HPlayerDataStorageFileTransferRequest QNV_PlayerDataStorage_ReadFile(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_ReadFileOptions* Options, void* ClientData, QNV_PlayerDataStorage_OnReadFileCompleteCallback CompletionCallback)
{
	FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	// CompletionCallback stands among the checked arguments here, so a null callback is refused
	// and no read starts.
	return ForwardHandle([&] { return Storage->ReadFile(*Options, ClientData, CompletionCallback); }, Storage, Options, CompletionCallback);
}

QNV_HPlayerDataStorageFileTransferRequest QNV_PlayerDataStorage_WriteFile(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_WriteFileOptions* Options, void* ClientData, QNV_PlayerDataStorage_OnWriteFileCompleteCallback CompletionCallback)
{
	FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	// As with a read, a failed check yields the fixed value for handles and WriteFile is never
	// entered.
	return ForwardHandle([&] { return Storage->WriteFile(*Options, ClientData, CompletionCallback); }, Storage, Options, CompletionCallback);
}

QNV_EResult QNV_PlayerDataStorage_DeleteCache(QNV_HPlayerDataStorage Handle, const QNV_PlayerDataStorage_DeleteCacheOptions* Options,
	void* ClientData, QNV_PlayerDataStorage_OnDeleteCacheCompleteCallback CompletionCallback)
{
	FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	// The return value tells whether the deletion was accepted; its outcome comes later through
	// the callback. A failed check shows in the return value only.
	return ForwardResult(
		[&] { return Storage->DeleteCache(*Options, ClientData, CompletionCallback); }, Storage, Options, CompletionCallback);
}

QNV_EResult QNV_PlayerDataStorage_GetFileMetadataCount(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_GetFileMetadataCountOptions* Options, int32_t* OutFileMetadataCount)
{
	const FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	// The output pointer is checked along with the handle and options, so GetFileMetadataCount can
	// write through it. No callback is involved: the answer is complete on return.
	return ForwardResult(
		[&] { return Storage->GetFileMetadataCount(*Options, OutFileMetadataCount); }, Storage, Options, OutFileMetadataCount);
}

QNV_EResult QNV_PlayerDataStorage_CopyFileMetadataAtIndex(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_CopyFileMetadataAtIndexOptions* Options, QNV_PlayerDataStorage_FileMetadata** OutMetadata)
{
	const FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	// OutMetadata is checked as the address to write to, not for what it points at. A record
	// handed out here is given back through QNV_PlayerDataStorage_FileMetadata_Release.
	return ForwardResult([&] { return Storage->CopyFileMetadataAtIndex(*Options, OutMetadata); }, Storage, Options, OutMetadata);
}

QNV_EResult QNV_PlayerDataStorage_CopyFileMetadataByFilename(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_CopyFileMetadataByFilenameOptions* Options, QNV_PlayerDataStorage_FileMetadata** OutMetadata)
{
	const FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	// Same contract as the copy by index, with the record chosen by the file name in Options; the
	// caller releases the result in the same way.
	return ForwardResult([&] { return Storage->CopyFileMetadataByFilename(*Options, OutMetadata); }, Storage, Options, OutMetadata);
}

void QNV_PlayerDataStorage_FileMetadata_Release(QNV_PlayerDataStorage_FileMetadata* FileMetadata)
{
	// Needs no handle, because the release is a static function of the client and works on the
	// record alone. The pointer is passed on as it comes, without the null check that the other
	// exports make.
	FPlayerDataStorageClient::ReleaseFileMetadata(FileMetadata);
}
