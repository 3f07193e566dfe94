/*
 * Implements the file transfer requests of both storage families and the opaque handles through
 * which the game reaches them. A handle is a pointer to a small heap record that shares ownership
 * of its request, so the request stays valid until the handle is released, even if the rest of the
 * program lets go of it. State carries the progress: cancelling only marks it, and Complete stores
 * the final result and then notifies OnCompleted.
 */
#include "CloudStorage/FileTransferRequests.h"

#include <cstring>

namespace Zelk::Farlink
{
namespace
{
// The game's handle of either family: a heap record holding one strong reference.
template <typename RequestType>
struct TTransferHandle
{
	TStrongPtr<RequestType> Request;
};

// A null request gives a null handle and allocates nothing.
template <typename HandleType, typename RequestType>
HandleType MakeHandle(TStrongPtr<RequestType>&& Request)
{
	return Request ? reinterpret_cast<HandleType>(new TTransferHandle<RequestType>{std::move(Request)}) : nullptr;
}

// The result is borrowed: it takes no reference, so it must not be used after the handle is
// released. Handle has to be null or made for the same RequestType, because the cast checks
// nothing.
template <typename RequestType, typename HandleType>
RequestType* RequestOf(HandleType Handle)
{
	return Handle ? reinterpret_cast<TTransferHandle<RequestType>*>(Handle)->Request.Get() : nullptr;
}

template <typename RequestType, typename HandleType>
void ReleaseHandle(HandleType Handle)
{
	delete reinterpret_cast<TTransferHandle<RequestType>*>(Handle);
}

// Both families cancel alike; only their "in progress" value differs.
QNV_EResult CancelTransfer(int32& State, QNV_EResult InProgress)
{
	if (State == QNV_Canceled)
	{
		return QNV_AlreadyPending;
	}
	if (State != InProgress && State != QNV_OperationWillRetry)
	{
		return QNV_NoChange;
	}
	State = QNV_Canceled;
	return QNV_Success;
}

// A flag given by the caller wins; otherwise it is 0 for QNV_Success and 1 for any other result.
int32 CompletionFlag(QNV_EResult Result, const TMaybe<int32>& Flag)
{
	return Flag.HasValue() ? Flag.Get() : (Result != QNV_Success ? 1 : 0);
}
} // namespace

QNV_EResult FPlayerDataStorageFileTransferRequest::GetFilename(uint32 BufferSizeBytes, char* OutBuffer, int32& OutLength) const
{
	const int32 Length = FileKey.GetFilename().Len();
	// Written before the checks, so a caller whose buffer is refused still learns the length,
	// which leaves out the terminator.
	OutLength = Length;
	if (BufferSizeBytes == 0 && OutBuffer == nullptr)
	{
		return QNV_Success;
	}
	if (BufferSizeBytes == 0 || OutBuffer == nullptr)
	{
		return QNV_InvalidParameters;
	}
	// File names are ASCII, so the UTF-8 copy has Length bytes; the check keeps the copy inside the
	// buffer all the same.
	const int32 Utf8Length = FileKey.Filename.GetUtf8Length();
	// Equality fails too, because the terminator needs a byte: "save.dat" has length 8, so a
	// buffer of 8 is refused and one of 9 fits.
	if (static_cast<uint32>(Length) >= BufferSizeBytes || static_cast<uint32>(Utf8Length) >= BufferSizeBytes)
	{
		return QNV_LimitExceeded;
	}
	std::memcpy(OutBuffer, FileKey.Filename.GetUtf8(), static_cast<SIZE_T>(Utf8Length));
	OutBuffer[Utf8Length] = '\0';
	return QNV_Success;
}

QNV_EResult FPlayerDataStorageFileTransferRequest::CancelRequest()
{
	return CancelTransfer(State, QNV_PlayerDataStorage_RequestInProgress);
}

void FPlayerDataStorageFileTransferRequest::Complete(QNV_EResult Result, TMaybe<int32> Flag)
{
	// Stored before the callback, so code that asks for the state from inside it sees the final
	// result. This also replaces an earlier QNV_Canceled.
	State = Result;
	if (OnCompleted.IsSet())
	{
		OnCompleted.Invoke(Result, CompletionFlag(Result, Flag));
	}
}

QNV_EResult FTitleStorageFileTransferRequest::GetFilename(uint32 BufferSizeBytes, char* OutBuffer, int32& OutLength) const
{
	// Counted in UTF-8 bytes, so the length reported is the number of bytes copied.
	const int32 Length = FileKey.Filename.GetUtf8Length();
	OutLength = Length;
	if (OutBuffer == nullptr)
	{
		return QNV_Success;
	}
	if (static_cast<uint32>(Length) >= BufferSizeBytes)
	{
		return QNV_LimitExceeded;
	}
	std::memcpy(OutBuffer, FileKey.Filename.GetUtf8(), static_cast<SIZE_T>(Length));
	OutBuffer[Length] = '\0';
	return QNV_Success;
}

QNV_EResult FTitleStorageFileTransferRequest::CancelRequest()
{
	return CancelTransfer(State, QNV_RequestInProgress);
}

void FTitleStorageFileTransferRequest::Complete(QNV_EResult Result, TMaybe<int32> Flag)
{
	State = Result;
	if (OnCompleted.IsSet())
	{
		OnCompleted.Invoke(Result, CompletionFlag(Result, Flag));
	}
}

QNV_HPlayerDataStorageFileTransferRequest MakePlayerDataStorageTransferHandle(TStrongPtr<FPlayerDataStorageFileTransferRequest> Request)
{
	return MakeHandle<QNV_HPlayerDataStorageFileTransferRequest>(std::move(Request));
}

QNV_HTitleStorageFileTransferRequest MakeTitleStorageTransferHandle(TStrongPtr<FTitleStorageFileTransferRequest> Request)
{
	return MakeHandle<QNV_HTitleStorageFileTransferRequest>(std::move(Request));
}

FPlayerDataStorageFileTransferRequest* PlayerDataStorageTransferOf(QNV_HPlayerDataStorageFileTransferRequest Handle)
{
	return RequestOf<FPlayerDataStorageFileTransferRequest>(Handle);
}

FTitleStorageFileTransferRequest* TitleStorageTransferOf(QNV_HTitleStorageFileTransferRequest Handle)
{
	return RequestOf<FTitleStorageFileTransferRequest>(Handle);
}

void ReleasePlayerDataStorageTransferHandle(QNV_HPlayerDataStorageFileTransferRequest Handle)
{
	ReleaseHandle<FPlayerDataStorageFileTransferRequest>(Handle);
}

void ReleaseTitleStorageTransferHandle(QNV_HTitleStorageFileTransferRequest Handle)
{
	ReleaseHandle<FTitleStorageFileTransferRequest>(Handle);
}
} // namespace Zelk::Farlink
