// The transfer handles' exports: check the handle and the out pointer, then ask the request.
#include "CloudStorage/FileTransferRequests.h"
#include "qnv_playerdatastorage.h"
#include "qnv_titlestorage.h"

using namespace Zelk::Farlink;

extern "C" {
QNV_EResult QNV_PlayerDataStorageFileTransferRequest_GetFileRequestState(QNV_HPlayerDataStorageFileTransferRequest Handle)
{
	const FPlayerDataStorageFileTransferRequest* Request = PlayerDataStorageTransferOf(Handle);
	return Request ? Request->GetFileRequestState() : QNV_InvalidParameters;
}

QNV_EResult QNV_PlayerDataStorageFileTransferRequest_GetFilename(
	QNV_HPlayerDataStorageFileTransferRequest Handle, uint32_t BufferSizeBytes, char* OutStringBuffer, int32_t* OutStringLength)
{
	const FPlayerDataStorageFileTransferRequest* Request = PlayerDataStorageTransferOf(Handle);
	if (!Request || !OutStringLength)
	{
		return QNV_InvalidParameters;
	}
	return Request->GetFilename(BufferSizeBytes, OutStringBuffer, *OutStringLength);
}

QNV_EResult QNV_PlayerDataStorageFileTransferRequest_CancelRequest(QNV_HPlayerDataStorageFileTransferRequest Handle)
{
	FPlayerDataStorageFileTransferRequest* Request = PlayerDataStorageTransferOf(Handle);
	return Request ? Request->CancelRequest() : QNV_InvalidParameters;
}

void QNV_PlayerDataStorageFileTransferRequest_Release(QNV_HPlayerDataStorageFileTransferRequest Handle)
{
	ReleasePlayerDataStorageTransferHandle(Handle);
}

QNV_EResult QNV_TitleStorageFileTransferRequest_GetFileRequestState(QNV_HTitleStorageFileTransferRequest Handle)
{
	const FTitleStorageFileTransferRequest* Request = TitleStorageTransferOf(Handle);
	return Request ? Request->GetFileRequestState() : QNV_InvalidParameters;
}

QNV_EResult QNV_TitleStorageFileTransferRequest_GetFilename(
	QNV_HTitleStorageFileTransferRequest Handle, uint32_t BufferSizeBytes, char* OutStringBuffer, int32_t* OutStringLength)
{
	const FTitleStorageFileTransferRequest* Request = TitleStorageTransferOf(Handle);
	if (!Request || !OutStringLength)
	{
		return QNV_InvalidParameters;
	}
	return Request->GetFilename(BufferSizeBytes, OutStringBuffer, *OutStringLength);
}

QNV_EResult QNV_TitleStorageFileTransferRequest_CancelRequest(QNV_HTitleStorageFileTransferRequest Handle)
{
	FTitleStorageFileTransferRequest* Request = TitleStorageTransferOf(Handle);
	return Request ? Request->CancelRequest() : QNV_InvalidParameters;
}

void QNV_TitleStorageFileTransferRequest_Release(QNV_HTitleStorageFileTransferRequest Handle)
{
	ReleaseTitleStorageTransferHandle(Handle);
}
}
