/* Player data storage: per-player files kept by the backend, with an encrypted local copy of each.
 *
 * A read or write the game starts is represented by a file-transfer request, held through the
 * handle below until QNV_PlayerDataStorageFileTransferRequest_Release. Every function runs on the
 * thread that ticks the platform. Texts are zero-terminated UTF-8. */
#ifndef QNV_PLAYERDATASTORAGE_H
#define QNV_PLAYERDATASTORAGE_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One file transfer. Releasing the handle neither cancels nor ends the transfer: its completion
   still comes. A handle whose transfer has ended still answers with the final result and name. */
typedef struct QNV_PlayerDataStorageFileTransferRequestHandle* QNV_HPlayerDataStorageFileTransferRequest;

/* The transfer's state: QNV_PlayerDataStorage_RequestInProgress while it runs,
   QNV_OperationWillRetry while it waits for a retry, QNV_Canceled once cancelled, then its final
   result. QNV_InvalidParameters for a null handle. */
QNV_API QNV_EResult QNV_CALL QNV_PlayerDataStorageFileTransferRequest_GetFileRequestState(
	QNV_HPlayerDataStorageFileTransferRequest Handle);

/* Copies the file name and a terminating zero into OutStringBuffer (BufferSizeBytes bytes) and sets
   OutStringLength to the name's length without the zero. BufferSizeBytes 0 with a null buffer only
   reports the length (QNV_Success); one of them 0 or null but not both is QNV_InvalidParameters;
   a buffer without room for the zero is QNV_LimitExceeded (the length is still reported). A null
   handle or length pointer is QNV_InvalidParameters. */
QNV_API QNV_EResult QNV_CALL QNV_PlayerDataStorageFileTransferRequest_GetFilename(
	QNV_HPlayerDataStorageFileTransferRequest Handle, uint32_t BufferSizeBytes, char* OutStringBuffer, int32_t* OutStringLength);

/* Marks the transfer cancelled; it ends on a later tick with QNV_Canceled. QNV_AlreadyPending when
   already cancelled, QNV_NoChange when it has ended, QNV_InvalidParameters for a null handle. */
QNV_API QNV_EResult QNV_CALL QNV_PlayerDataStorageFileTransferRequest_CancelRequest(QNV_HPlayerDataStorageFileTransferRequest Handle);

/* Frees the handle; null is ignored. */
QNV_API void QNV_CALL QNV_PlayerDataStorageFileTransferRequest_Release(QNV_HPlayerDataStorageFileTransferRequest Handle);

#define QNV_PLAYERDATASTORAGE_QUERYFILEOPTIONS_API_LATEST 1

typedef struct QNV_PlayerDataStorage_QueryFileOptions
{
	/* QNV_PLAYERDATASTORAGE_QUERYFILEOPTIONS_API_LATEST. */
	int32_t ApiVersion;
	/* The logged-in product user whose file is asked for. */
	QNV_ProductUserId LocalUserId;
	const char* Filename;
} QNV_PlayerDataStorage_QueryFileOptions;

typedef struct QNV_PlayerDataStorage_QueryFileCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
} QNV_PlayerDataStorage_QueryFileCallbackInfo;

typedef void(QNV_CALL* QNV_PlayerDataStorage_OnQueryFileCompleteCallback)(const QNV_PlayerDataStorage_QueryFileCallbackInfo* Data);

/* Asks the backend for one file's metadata, which the count and copy calls then read.
   CompletionCallback runs on a later QNV_Platform_Tick: QNV_Success; QNV_NotFound for a file the
   backend does not hold; QNV_OperationWillRetry before each retry, the final result following;
   QNV_IncompatibleVersion, QNV_InvalidUser, QNV_InvalidAuth, the file-name results,
   QNV_TooManyRequests, QNV_AlreadyPending while a query of that name runs, or the backend's error.
   A null handle or options calls it at once with QNV_InvalidParameters; a null callback does
   nothing. */
QNV_API void QNV_CALL QNV_PlayerDataStorage_QueryFile(QNV_HPlayerDataStorage Handle, const QNV_PlayerDataStorage_QueryFileOptions* QueryFileOptions,
	void* ClientData, QNV_PlayerDataStorage_OnQueryFileCompleteCallback CompletionCallback);

#define QNV_PLAYERDATASTORAGE_QUERYFILELISTOPTIONS_API_LATEST 1

typedef struct QNV_PlayerDataStorage_QueryFileListOptions
{
	/* QNV_PLAYERDATASTORAGE_QUERYFILELISTOPTIONS_API_LATEST. */
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
} QNV_PlayerDataStorage_QueryFileListOptions;

typedef struct QNV_PlayerDataStorage_QueryFileListCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	/* The files the answer listed. */
	uint32_t FileCount;
} QNV_PlayerDataStorage_QueryFileListCallbackInfo;

typedef void(QNV_CALL* QNV_PlayerDataStorage_OnQueryFileListCompleteCallback)(const QNV_PlayerDataStorage_QueryFileListCallbackInfo* Data);

/* Lists the user's files into the metadata the count and copy calls read; on success the local
   copies of files no longer listed are deleted in the background. CompletionCallback runs on a
   later QNV_Platform_Tick with the results of QNV_PlayerDataStorage_QueryFile (QNV_NotFound and
   FileCount 0 for an empty folder); null handle, options and callback as there. */
QNV_API void QNV_CALL QNV_PlayerDataStorage_QueryFileList(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_QueryFileListOptions* QueryFileListOptions, void* ClientData,
	QNV_PlayerDataStorage_OnQueryFileListCompleteCallback CompletionCallback);

#define QNV_PLAYERDATASTORAGE_DELETEFILEOPTIONS_API_LATEST 1

typedef struct QNV_PlayerDataStorage_DeleteFileOptions
{
	/* QNV_PLAYERDATASTORAGE_DELETEFILEOPTIONS_API_LATEST. */
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* Filename;
} QNV_PlayerDataStorage_DeleteFileOptions;

typedef struct QNV_PlayerDataStorage_DeleteFileCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
} QNV_PlayerDataStorage_DeleteFileCallbackInfo;

typedef void(QNV_CALL* QNV_PlayerDataStorage_OnDeleteFileCompleteCallback)(const QNV_PlayerDataStorage_DeleteFileCallbackInfo* Data);

/* Deletes the file from the backend and then its metadata and local copy. CompletionCallback runs
   on a later QNV_Platform_Tick: QNV_Success, QNV_OperationWillRetry before each retry,
   QNV_AlreadyPending while another operation works on the file, the refusals of
   QNV_PlayerDataStorage_QueryFile, QNV_CacheDirectoryMissing or QNV_CacheDirectoryInvalid, or the
   backend's error. Null handle, options and callback as there. */
QNV_API void QNV_CALL QNV_PlayerDataStorage_DeleteFile(QNV_HPlayerDataStorage Handle, const QNV_PlayerDataStorage_DeleteFileOptions* DeleteOptions,
	void* ClientData, QNV_PlayerDataStorage_OnDeleteFileCompleteCallback CompletionCallback);

#define QNV_PLAYERDATASTORAGE_DUPLICATEFILEOPTIONS_API_LATEST 1

typedef struct QNV_PlayerDataStorage_DuplicateFileOptions
{
	/* QNV_PLAYERDATASTORAGE_DUPLICATEFILEOPTIONS_API_LATEST. */
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* SourceFilename;
	const char* DestinationFilename;
} QNV_PlayerDataStorage_DuplicateFileOptions;

typedef struct QNV_PlayerDataStorage_DuplicateFileCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
} QNV_PlayerDataStorage_DuplicateFileCallbackInfo;

typedef void(QNV_CALL* QNV_PlayerDataStorage_OnDuplicateFileCompleteCallback)(const QNV_PlayerDataStorage_DuplicateFileCallbackInfo* Data);

/* Has the backend copy the source file to the destination name; the copy's metadata is known after
   the next query. CompletionCallback runs on a later QNV_Platform_Tick with the results of
   QNV_PlayerDataStorage_DeleteFile, and QNV_NoChange for a destination equal to the source
   (letter case ignored), QNV_PlayerDataStorage_UserThrottled while the folder is throttled. */
QNV_API void QNV_CALL QNV_PlayerDataStorage_DuplicateFile(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_DuplicateFileOptions* DuplicateOptions, void* ClientData,
	QNV_PlayerDataStorage_OnDuplicateFileCompleteCallback CompletionCallback);

/* Progress of a read or write, shared by both. */
typedef struct QNV_PlayerDataStorage_FileTransferProgressCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	/* Valid during the call. */
	const char* Filename;
	uint32_t BytesTransferred;
	/* The stored size of the file. */
	uint32_t TotalFileSizeBytes;
} QNV_PlayerDataStorage_FileTransferProgressCallbackInfo;

typedef void(QNV_CALL* QNV_PlayerDataStorage_OnFileTransferProgressCallback)(
	const QNV_PlayerDataStorage_FileTransferProgressCallbackInfo* Data);

/* One chunk of a file being read. */
typedef struct QNV_PlayerDataStorage_ReadFileDataCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	/* Valid during the call. */
	const char* Filename;
	/* The bytes the read delivers in all. */
	uint32_t TotalFileSizeBytes;
	/* 1 for the last chunk. */
	QNV_Bool bIsLastChunk;
	uint32_t DataChunkLengthBytes;
	/* Valid during the call. */
	const void* DataChunk;
} QNV_PlayerDataStorage_ReadFileDataCallbackInfo;

typedef enum QNV_PlayerDataStorage_EReadResult
{
	QNV_RR_ContinueReading = 1,
	/* Ends the read with QNV_PlayerDataStorage_UserErrorFromDataCallback. */
	QNV_RR_FailRequest = 2,
	/* Ends the read with QNV_Canceled. */
	QNV_RR_CancelRequest = 3
} QNV_PlayerDataStorage_EReadResult;

typedef QNV_PlayerDataStorage_EReadResult(QNV_CALL* QNV_PlayerDataStorage_OnReadFileDataCallback)(
	const QNV_PlayerDataStorage_ReadFileDataCallbackInfo* Data);

#define QNV_PLAYERDATASTORAGE_READFILEOPTIONS_API_LATEST 1

typedef struct QNV_PlayerDataStorage_ReadFileOptions
{
	/* QNV_PLAYERDATASTORAGE_READFILEOPTIONS_API_LATEST. */
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* Filename;
	/* The largest chunk handed to one data callback: 1 to 2147483647. */
	uint32_t ReadChunkLengthBytes;
	/* Required. */
	QNV_PlayerDataStorage_OnReadFileDataCallback ReadFileDataCallback;
	/* Optional. */
	QNV_PlayerDataStorage_OnFileTransferProgressCallback FileTransferProgressCallback;
} QNV_PlayerDataStorage_ReadFileOptions;

typedef struct QNV_PlayerDataStorage_ReadFileCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	/* Valid during the call. */
	const char* Filename;
} QNV_PlayerDataStorage_ReadFileCallbackInfo;

typedef void(QNV_CALL* QNV_PlayerDataStorage_OnReadFileCompleteCallback)(const QNV_PlayerDataStorage_ReadFileCallbackInfo* Data);

/* Reads the file: from the local copy when it matches the backend's, else downloaded into the
   local copy first. The data callback gets the content chunk by chunk, the last flagged, then
   CompletionCallback the result, all on later QNV_Platform_Ticks. The returned handle (the
   caller's until released) is null for a refused call, whose refusal still reaches
   CompletionCallback on a later tick: QNV_IncompatibleVersion, QNV_InvalidUser, QNV_InvalidAuth,
   the file-name results, QNV_InvalidParameters (chunk length 0 or above 2147483647, no data
   callback), QNV_PlayerDataStorage_UserThrottled, QNV_CacheDirectoryMissing or
   QNV_CacheDirectoryInvalid, QNV_TooManyRequests, QNV_InvalidState (shutting down or in the
   background), QNV_AlreadyPending. A read ends with QNV_PlayerDataStorage_FileCorrupted when the
   local copy fails its check; that copy is deleted and the next read downloads again. Null handle,
   options or callback: null, nothing called. */
QNV_API QNV_HPlayerDataStorageFileTransferRequest QNV_CALL QNV_PlayerDataStorage_ReadFile(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_ReadFileOptions* ReadOptions, void* ClientData,
	QNV_PlayerDataStorage_OnReadFileCompleteCallback CompletionCallback);

/* The buffer offered for one chunk of a file being written. */
typedef struct QNV_PlayerDataStorage_WriteFileDataCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	/* Valid during the call. */
	const char* Filename;
	uint32_t DataBufferLengthBytes;
} QNV_PlayerDataStorage_WriteFileDataCallbackInfo;

typedef enum QNV_PlayerDataStorage_EWriteResult
{
	/* More chunks follow. */
	QNV_WR_ContinueWriting = 1,
	/* This chunk is the last. */
	QNV_WR_CompleteRequest = 2,
	QNV_WR_FailRequest = 3,
	QNV_WR_CancelRequest = 4
} QNV_PlayerDataStorage_EWriteResult;

/* Writes up to DataBufferLengthBytes bytes into OutDataBuffer and their count into
   OutDataWritten. */
typedef QNV_PlayerDataStorage_EWriteResult(QNV_CALL* QNV_PlayerDataStorage_OnWriteFileDataCallback)(
	const QNV_PlayerDataStorage_WriteFileDataCallbackInfo* Data, void* OutDataBuffer, uint32_t* OutDataWritten);

#define QNV_PLAYERDATASTORAGE_WRITEFILEOPTIONS_API_LATEST 1

typedef struct QNV_PlayerDataStorage_WriteFileOptions
{
	/* QNV_PLAYERDATASTORAGE_WRITEFILEOPTIONS_API_LATEST. */
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* Filename;
	/* The buffer offered to one data callback: 1 to 2147483647 bytes. */
	uint32_t ChunkLengthBytes;
	/* Required. */
	QNV_PlayerDataStorage_OnWriteFileDataCallback WriteFileDataCallback;
	/* Optional. */
	QNV_PlayerDataStorage_OnFileTransferProgressCallback FileTransferProgressCallback;
} QNV_PlayerDataStorage_WriteFileOptions;

typedef struct QNV_PlayerDataStorage_WriteFileCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	/* Valid during the call. */
	const char* Filename;
} QNV_PlayerDataStorage_WriteFileCallbackInfo;

typedef void(QNV_CALL* QNV_PlayerDataStorage_OnWriteFileCompleteCallback)(const QNV_PlayerDataStorage_WriteFileCallbackInfo* Data);

/* Stores the file: the content the data callback gives, encrypted, uploaded, then kept as the
   local copy. The handle and the refusals as for QNV_PlayerDataStorage_ReadFile; the data
   callback's failures end the write with QNV_LimitExceeded (more bytes than the buffer) or
   QNV_PlayerDataStorage_UserErrorFromDataCallback. */
QNV_API QNV_HPlayerDataStorageFileTransferRequest QNV_CALL QNV_PlayerDataStorage_WriteFile(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_WriteFileOptions* WriteOptions, void* ClientData,
	QNV_PlayerDataStorage_OnWriteFileCompleteCallback CompletionCallback);

#define QNV_PLAYERDATASTORAGE_FILEMETADATA_API_LATEST 3

/* One file's metadata as last queried. Allocated by the library; the caller frees it with
   QNV_PlayerDataStorage_FileMetadata_Release. */
typedef struct QNV_PlayerDataStorage_FileMetadata
{
	/* QNV_PLAYERDATASTORAGE_FILEMETADATA_API_LATEST. */
	int32_t ApiVersion;
	/* The stored size, 0 when only the file's links are known. */
	uint32_t FileSizeBytes;
	/* MD5 of the stored file as hexadecimal text; empty when only the links are known. */
	const char* MD5Hash;
	const char* Filename;
	/* Seconds since 1970-01-01 UTC. */
	int64_t LastModifiedTime;
	/* The size of the file's content. */
	uint32_t UnencryptedSizeBytes;
} QNV_PlayerDataStorage_FileMetadata;

#define QNV_PLAYERDATASTORAGE_GETFILEMETADATACOUNTOPTIONS_API_LATEST 1

typedef struct QNV_PlayerDataStorage_GetFileMetadataCountOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
} QNV_PlayerDataStorage_GetFileMetadataCountOptions;

#define QNV_PLAYERDATASTORAGE_COPYFILEMETADATAATINDEXOPTIONS_API_LATEST 1

typedef struct QNV_PlayerDataStorage_CopyFileMetadataAtIndexOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* Position in the user's files sorted by name without regard to ASCII case. */
	uint32_t Index;
} QNV_PlayerDataStorage_CopyFileMetadataAtIndexOptions;

#define QNV_PLAYERDATASTORAGE_COPYFILEMETADATABYFILENAMEOPTIONS_API_LATEST 1

typedef struct QNV_PlayerDataStorage_CopyFileMetadataByFilenameOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* Compared without regard to ASCII case. */
	const char* Filename;
} QNV_PlayerDataStorage_CopyFileMetadataByFilenameOptions;

/* The number of the user's files whose metadata is known (links only included). QNV_Success, or
   QNV_InvalidParameters for a null argument, QNV_IncompatibleVersion, QNV_InvalidUser,
   QNV_InvalidAuth. Answers at once. */
QNV_API QNV_EResult QNV_CALL QNV_PlayerDataStorage_GetFileMetadataCount(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_GetFileMetadataCountOptions* Options, int32_t* OutFileMetadataCount);

/* A copy of the metadata at Index into *OutMetadata, which the caller then owns. QNV_NotFound for
   an index outside the user's files; otherwise as GetFileMetadataCount. */
QNV_API QNV_EResult QNV_CALL QNV_PlayerDataStorage_CopyFileMetadataAtIndex(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_CopyFileMetadataAtIndexOptions* Options, QNV_PlayerDataStorage_FileMetadata** OutMetadata);

/* A copy of the named file's metadata into *OutMetadata, which the caller then owns. QNV_NotFound
   for a file not known, the file-name results for a name that breaks the rule; otherwise as
   GetFileMetadataCount. */
QNV_API QNV_EResult QNV_CALL QNV_PlayerDataStorage_CopyFileMetadataByFilename(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_CopyFileMetadataByFilenameOptions* Options, QNV_PlayerDataStorage_FileMetadata** OutMetadata);

/* Frees a copy made by the calls above; null is ignored. */
QNV_API void QNV_CALL QNV_PlayerDataStorage_FileMetadata_Release(QNV_PlayerDataStorage_FileMetadata* FileMetadata);

#define QNV_PLAYERDATASTORAGE_DELETECACHE_API_LATEST 1

typedef struct QNV_PlayerDataStorage_DeleteCacheOptions
{
	/* QNV_PLAYERDATASTORAGE_DELETECACHE_API_LATEST. */
	int32_t ApiVersion;
	/* The logged-in product user whose local copies go. */
	QNV_ProductUserId LocalUserId;
} QNV_PlayerDataStorage_DeleteCacheOptions;

typedef struct QNV_PlayerDataStorage_DeleteCacheCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
} QNV_PlayerDataStorage_DeleteCacheCallbackInfo;

typedef void(QNV_CALL* QNV_PlayerDataStorage_OnDeleteCacheCompleteCallback)(const QNV_PlayerDataStorage_DeleteCacheCallbackInfo* Data);

/* Deletes every local copy of the user's files, cached and in transfer, on a worker thread.
   QNV_Success means the deletion started; CompletionCallback then runs on a later
   QNV_Platform_Tick. Any other result is final and the callback is never called:
   QNV_InvalidParameters for a null handle, options or callback, QNV_IncompatibleVersion,
   QNV_InvalidUser, QNV_InvalidAuth for a user not logged in, QNV_CacheDirectoryMissing or
   QNV_CacheDirectoryInvalid for a platform without a usable cache directory, QNV_AlreadyPending
   while an earlier deletion runs. */
QNV_API QNV_EResult QNV_CALL QNV_PlayerDataStorage_DeleteCache(QNV_HPlayerDataStorage Handle,
	const QNV_PlayerDataStorage_DeleteCacheOptions* Options, void* ClientData,
	QNV_PlayerDataStorage_OnDeleteCacheCompleteCallback CompletionCallback);

#ifdef __cplusplus
}
#endif

#endif /* QNV_PLAYERDATASTORAGE_H */
