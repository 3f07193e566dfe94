// The title storage interface's C face, in the shapes of ForwardingExports.h: each export checks
// its handle, options and function for null, answers a failed check with its kind's fixed value,
// and otherwise calls the component behind the handle.
#include "Platform/ForwardingExports.h"
#include "TitleStorage/TitleStorageClient.h"
#include "qnv_titlestorage.h"

using namespace Zelk::Farlink;

// These functions turn plain C calls into calls on the title storage component. Each one that
// takes a handle resolves it to a component pointer first, then gives a Forward helper a lambda
// together with the pointers that have to be non-null. The options are dereferenced only inside
// the lambda, so a null pointer is never touched before the checks have run.
void QNV_TitleStorage_QueryFile(QNV_HTitleStorage Handle, const QNV_TitleStorage_QueryFileOptions* Options, void* ClientData,
	QNV_TitleStorage_OnQueryFileCompleteCallback CompletionCallback)
{
	FTitleStorageClient* Storage = ComponentBehindHandle<FTitleStorageClient>(Handle);
	ForwardAsync<QNV_TitleStorage_QueryFileCallbackInfo>(
		CompletionCallback, ClientData, [&] { Storage->QueryFile(*Options, ClientData, CompletionCallback); }, Storage, Options);
}

void QNV_TitleStorage_QueryFileList(QNV_HTitleStorage Handle, const QNV_TitleStorage_QueryFileListOptions* Options, void* ClientData,
	QNV_TitleStorage_OnQueryFileListCompleteCallback CompletionCallback)
{
	FTitleStorageClient* Storage = ComponentBehindHandle<FTitleStorageClient>(Handle);
	ForwardAsync<QNV_TitleStorage_QueryFileListCallbackInfo>(
		CompletionCallback, ClientData, [&] { Storage->QueryFileList(*Options, ClientData, CompletionCallback); }, Storage, Options);
}

// OutMetadata is among the checked pointers, so the component can write through it without testing
// the pointer itself.
QNV_EResult QNV_TitleStorage_CopyFileMetadataByFilename(QNV_HTitleStorage Handle,
	const QNV_TitleStorage_CopyFileMetadataByFilenameOptions* Options, QNV_TitleStorage_FileMetadata** OutMetadata)
{
	FTitleStorageClient* Storage = ComponentBehindHandle<FTitleStorageClient>(Handle);
	return ForwardResult([&] { return Storage->CopyFileMetadataByFilename(*Options, OutMetadata); }, Storage, Options, OutMetadata);
}

uint32_t QNV_TitleStorage_GetFileMetadataCount(QNV_HTitleStorage Handle, const QNV_TitleStorage_GetFileMetadataCountOptions* Options)
{
	FTitleStorageClient* Storage = ComponentBehindHandle<FTitleStorageClient>(Handle);
	// The 0 is the answer when the handle or options are null, so a caller cannot tell that case
	// from a component that reports no metadata.
	return ForwardQuery<uint32_t>(0, [&] { return Storage->GetFileMetadataCount(*Options); }, Storage, Options);
}

QNV_EResult QNV_TitleStorage_CopyFileMetadataAtIndex(QNV_HTitleStorage Handle,
	const QNV_TitleStorage_CopyFileMetadataAtIndexOptions* Options, QNV_TitleStorage_FileMetadata** OutMetadata)
{
	FTitleStorageClient* Storage = ComponentBehindHandle<FTitleStorageClient>(Handle);
	return ForwardResult([&] { return Storage->CopyFileMetadataAtIndex(*Options, OutMetadata); }, Storage, Options, OutMetadata);
}

void QNV_TitleStorage_FileMetadata_Release(QNV_TitleStorage_FileMetadata* FileMetadata)
{
	// Needs no handle: the release is static, so it does not depend on a component pointer.
	FTitleStorageClient::ReleaseFileMetadata(FileMetadata);
}

QNV_HTitleStorageFileTransferRequest QNV_TitleStorage_ReadFile(QNV_HTitleStorage Handle, const QNV_TitleStorage_ReadFileOptions* Options,
	void* ClientData, QNV_TitleStorage_OnReadFileCompleteCallback CompletionCallback)
{
	FTitleStorageClient* Storage = ComponentBehindHandle<FTitleStorageClient>(Handle);
	// Unlike the two queries, a read lists its completion function among the checked pointers, so
	// a read without one never reaches the component.
	return ForwardHandle([&] { return Storage->ReadFile(*Options, ClientData, CompletionCallback); }, Storage, Options, CompletionCallback);
}

QNV_EResult QNV_TitleStorage_DeleteCache(QNV_HTitleStorage Handle, const QNV_TitleStorage_DeleteCacheOptions* Options, void* ClientData,
	QNV_TitleStorage_OnDeleteCacheCompleteCallback CompletionCallback)
{
	FTitleStorageClient* Storage = ComponentBehindHandle<FTitleStorageClient>(Handle);
	// The completion function is checked here too, and the result returned directly is separate
	// from whatever the callback later reports.
	return ForwardResult(
		[&] { return Storage->DeleteCache(*Options, ClientData, CompletionCallback); }, Storage, Options, CompletionCallback);
}
