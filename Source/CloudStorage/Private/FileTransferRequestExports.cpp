// The transfer handles' exports: check the handle and the out pointer, then ask the request. Both
// families answer a null or unknown handle alike, so each export is one of the shapes below.
#include "CloudStorage/FileTransferRequests.h"
#include "qnv_playerdatastorage.h"
#include "qnv_titlestorage.h"

using namespace Zelk::Farlink;

namespace
{
// The return value doubles as the error code: a null request answers QNV_InvalidParameters where a
// state would otherwise stand.
template <typename RequestType>
QNV_EResult ExportedStateOf(const RequestType* Request)
{
	return Request ? Request->GetFileRequestState() : QNV_InvalidParameters;
}

// Only the length pointer is required here, because GetFilename writes through it as a reference.
// A null OutStringBuffer is passed on, since that is how a caller asks for the length alone.
template <typename RequestType>
QNV_EResult ExportedFilenameOf(const RequestType* Request, uint32_t BufferSizeBytes, char* OutStringBuffer, int32_t* OutStringLength)
{
	if (!Request || !OutStringLength)
	{
		return QNV_InvalidParameters;
	}
	return Request->GetFilename(BufferSizeBytes, OutStringBuffer, *OutStringLength);
}

// Cancelling changes the request's state, so unlike the two queries this takes a non-const
// request.
template <typename RequestType>
QNV_EResult ExportedCancel(RequestType* Request)
{
	return Request ? Request->CancelRequest() : QNV_InvalidParameters;
}
} // namespace

extern "C" {
QNV_EResult QNV_PlayerDataStorageFileTransferRequest_GetFileRequestState(QNV_HPlayerDataStorageFileTransferRequest Handle)
{
	return ExportedStateOf(PlayerDataStorageTransferOf(Handle));
}

// To ask for the length alone, pass both a zero size and a null buffer; one without the other is
// refused.
QNV_EResult QNV_PlayerDataStorageFileTransferRequest_GetFilename(
	QNV_HPlayerDataStorageFileTransferRequest Handle, uint32_t BufferSizeBytes, char* OutStringBuffer, int32_t* OutStringLength)
{
	return ExportedFilenameOf(PlayerDataStorageTransferOf(Handle), BufferSizeBytes, OutStringBuffer, OutStringLength);
}

QNV_EResult QNV_PlayerDataStorageFileTransferRequest_CancelRequest(QNV_HPlayerDataStorageFileTransferRequest Handle)
{
	return ExportedCancel(PlayerDataStorageTransferOf(Handle));
}

// Ends the handle's own reference, after which the handle must not be used. The request itself
// lives on while others hold it. Null is accepted.
void QNV_PlayerDataStorageFileTransferRequest_Release(QNV_HPlayerDataStorageFileTransferRequest Handle)
{
	ReleasePlayerDataStorageTransferHandle(Handle);
}

QNV_EResult QNV_TitleStorageFileTransferRequest_GetFileRequestState(QNV_HTitleStorageFileTransferRequest Handle)
{
	return ExportedStateOf(TitleStorageTransferOf(Handle));
}

// A null buffer asks for the length whatever size is given, which is looser than the player-data
// export.
QNV_EResult QNV_TitleStorageFileTransferRequest_GetFilename(
	QNV_HTitleStorageFileTransferRequest Handle, uint32_t BufferSizeBytes, char* OutStringBuffer, int32_t* OutStringLength)
{
	return ExportedFilenameOf(TitleStorageTransferOf(Handle), BufferSizeBytes, OutStringBuffer, OutStringLength);
}

QNV_EResult QNV_TitleStorageFileTransferRequest_CancelRequest(QNV_HTitleStorageFileTransferRequest Handle)
{
	return ExportedCancel(TitleStorageTransferOf(Handle));
}

void QNV_TitleStorageFileTransferRequest_Release(QNV_HTitleStorageFileTransferRequest Handle)
{
	ReleaseTitleStorageTransferHandle(Handle);
}
}
