/* Title storage: read-only files of the title kept by the backend, with an encrypted local copy of
 * each file read.
 *
 * A read the game starts is represented by a file-transfer request, held through the handle below
 * until QNV_TitleStorageFileTransferRequest_Release. Every function runs on the thread that ticks
 * the platform. Texts are zero-terminated UTF-8. */
#ifndef QNV_TITLESTORAGE_H
#define QNV_TITLESTORAGE_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One file read. Releasing the handle neither cancels nor ends the read: its completion still
   comes. A handle whose read has ended still answers with the final result and name. */
typedef struct QNV_TitleStorageFileTransferRequestHandle* QNV_HTitleStorageFileTransferRequest;

/* The read's state: QNV_RequestInProgress while it runs, QNV_OperationWillRetry while it waits for
   a retry, QNV_Canceled once cancelled, then its final result. QNV_InvalidParameters for a null
   handle. */
QNV_API QNV_EResult QNV_CALL QNV_TitleStorageFileTransferRequest_GetFileRequestState(QNV_HTitleStorageFileTransferRequest Handle);

/* Copies the file name and a terminating zero into OutStringBuffer (BufferSizeBytes bytes) and sets
   OutStringLength to the name's length in bytes without the zero. A null buffer only reports the
   length (QNV_Success), whatever BufferSizeBytes is; a buffer without room for the zero (a size of
   0 included) is QNV_LimitExceeded. A null handle or length pointer is QNV_InvalidParameters. */
QNV_API QNV_EResult QNV_CALL QNV_TitleStorageFileTransferRequest_GetFilename(
	QNV_HTitleStorageFileTransferRequest Handle, uint32_t BufferSizeBytes, char* OutStringBuffer, int32_t* OutStringLength);

/* Marks the read cancelled; it ends on a later tick with QNV_Canceled. QNV_AlreadyPending when
   already cancelled, QNV_NoChange when it has ended, QNV_InvalidParameters for a null handle. */
QNV_API QNV_EResult QNV_CALL QNV_TitleStorageFileTransferRequest_CancelRequest(QNV_HTitleStorageFileTransferRequest Handle);

/* Frees the handle; null is ignored. */
QNV_API void QNV_CALL QNV_TitleStorageFileTransferRequest_Release(QNV_HTitleStorageFileTransferRequest Handle);

#define QNV_TITLESTORAGE_FILEMETADATA_API_LATEST 2

/* One title file's metadata as last queried. Allocated by the library; the caller frees it with
   QNV_TitleStorage_FileMetadata_Release. */
typedef struct QNV_TitleStorage_FileMetadata
{
	/* QNV_TITLESTORAGE_FILEMETADATA_API_LATEST. */
	int32_t ApiVersion;
	/* The stored (encrypted) size. */
	uint32_t FileSizeBytes;
	/* MD5 of the stored file as hexadecimal text; empty when the backend gave none. */
	const char* MD5Hash;
	/* Spelled as in the latest answer that named the file. */
	const char* Filename;
	/* The size of the file's content; 0 for a stored size of 42 bytes or less. */
	uint32_t UnencryptedSizeBytes;
} QNV_TitleStorage_FileMetadata;

#define QNV_TITLESTORAGE_QUERYFILEOPTIONS_API_LATEST 1

typedef struct QNV_TitleStorage_QueryFileOptions
{
	int32_t ApiVersion;
	/* A logged-in product user, or null to ask with the client's own authorisation (always null on
	   a server). */
	QNV_ProductUserId LocalUserId;
	/* 1 to 64 bytes of A-Z a-z 0-9 ! ' ( ) - . / _; compared without regard to ASCII case. */
	const char* Filename;
} QNV_TitleStorage_QueryFileOptions;

typedef struct QNV_TitleStorage_QueryFileCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
} QNV_TitleStorage_QueryFileCallbackInfo;

typedef void(QNV_CALL* QNV_TitleStorage_OnQueryFileCompleteCallback)(const QNV_TitleStorage_QueryFileCallbackInfo* Data);

/* Asks the backend for one file's metadata and download link, merged into the client's metadata
   cache. The callback runs on a later QNV_Platform_Tick: QNV_Success whenever the backend answered
   (a name it does not know included), QNV_OperationWillRetry before a retry, or the failure. A null
   callback does nothing; a null handle or options calls it at once with QNV_InvalidParameters. */
QNV_API void QNV_CALL QNV_TitleStorage_QueryFile(QNV_HTitleStorage Handle, const QNV_TitleStorage_QueryFileOptions* Options,
	void* ClientData, QNV_TitleStorage_OnQueryFileCompleteCallback CompletionCallback);

#define QNV_TITLESTORAGE_QUERYFILELISTOPTIONS_API_LATEST 1

typedef struct QNV_TitleStorage_QueryFileListOptions
{
	int32_t ApiVersion;
	/* As in QNV_TitleStorage_QueryFileOptions. */
	QNV_ProductUserId LocalUserId;
	/* Tags of 1 to 64 bytes of A-Z a-z 0-9 ! ' ( ) * - . / _; a file carrying any of them is listed. */
	const char* const* ListOfTags;
	uint32_t ListOfTagsCount;
} QNV_TitleStorage_QueryFileListOptions;

typedef struct QNV_TitleStorage_QueryFileListCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	/* The number of files the answer put into the metadata cache. */
	uint32_t FileCount;
} QNV_TitleStorage_QueryFileListCallbackInfo;

typedef void(QNV_CALL* QNV_TitleStorage_OnQueryFileListCompleteCallback)(const QNV_TitleStorage_QueryFileListCallbackInfo* Data);

/* Asks the backend for every file carrying one of the tags; a successful answer replaces the whole
   metadata cache. Callback rules as QNV_TitleStorage_QueryFile. */
QNV_API void QNV_CALL QNV_TitleStorage_QueryFileList(QNV_HTitleStorage Handle, const QNV_TitleStorage_QueryFileListOptions* Options,
	void* ClientData, QNV_TitleStorage_OnQueryFileListCompleteCallback CompletionCallback);

#define QNV_TITLESTORAGE_COPYFILEMETADATABYFILENAMEOPTIONS_API_LATEST 1

typedef struct QNV_TitleStorage_CopyFileMetadataByFilenameOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* Filename;
} QNV_TitleStorage_CopyFileMetadataByFilenameOptions;

/* A copy of the named file's cached metadata into *OutMetadata, which the caller then owns.
   QNV_NotFound for a file not in the cache; QNV_InvalidParameters for a null argument or a bad
   name; QNV_IncompatibleVersion, QNV_InvalidUser, QNV_InvalidAuth. */
QNV_API QNV_EResult QNV_CALL QNV_TitleStorage_CopyFileMetadataByFilename(QNV_HTitleStorage Handle,
	const QNV_TitleStorage_CopyFileMetadataByFilenameOptions* Options, QNV_TitleStorage_FileMetadata** OutMetadata);

#define QNV_TITLESTORAGE_GETFILEMETADATACOUNTOPTIONS_API_LATEST 1

typedef struct QNV_TitleStorage_GetFileMetadataCountOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
} QNV_TitleStorage_GetFileMetadataCountOptions;

/* The number of files in the metadata cache (one cache for every user); 0 for a refused call. */
QNV_API uint32_t QNV_CALL QNV_TitleStorage_GetFileMetadataCount(QNV_HTitleStorage Handle,
	const QNV_TitleStorage_GetFileMetadataCountOptions* Options);

#define QNV_TITLESTORAGE_COPYFILEMETADATAATINDEXOPTIONS_API_LATEST 1

typedef struct QNV_TitleStorage_CopyFileMetadataAtIndexOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* Position in the cache, files in order of first insertion. */
	uint32_t Index;
} QNV_TitleStorage_CopyFileMetadataAtIndexOptions;

/* A copy of the metadata at Index into *OutMetadata, which the caller then owns. QNV_NotFound for
   an index outside the cache; otherwise as CopyFileMetadataByFilename. */
QNV_API QNV_EResult QNV_CALL QNV_TitleStorage_CopyFileMetadataAtIndex(QNV_HTitleStorage Handle,
	const QNV_TitleStorage_CopyFileMetadataAtIndexOptions* Options, QNV_TitleStorage_FileMetadata** OutMetadata);

/* Frees a copy made by the calls above; null is ignored. */
QNV_API void QNV_CALL QNV_TitleStorage_FileMetadata_Release(QNV_TitleStorage_FileMetadata* FileMetadata);

/* The data callback's answer. */
typedef enum QNV_TitleStorage_EReadDataResult
{
	QNV_TS_RR_ContinueReading = 1,
	QNV_TS_RR_FailRequest = 2,
	QNV_TS_RR_CancelRequest = 3
} QNV_TitleStorage_EReadDataResult;

typedef struct QNV_TitleStorage_ReadFileDataCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* Filename;
	uint32_t TotalFileSizeBytes;
	QNV_Bool bIsLastChunk;
	uint32_t DataChunkLengthBytes;
	/* Valid during the call only. */
	const void* DataChunk;
} QNV_TitleStorage_ReadFileDataCallbackInfo;

typedef QNV_TitleStorage_EReadDataResult(QNV_CALL* QNV_TitleStorage_OnReadFileDataCallback)(const QNV_TitleStorage_ReadFileDataCallbackInfo* Data);

typedef struct QNV_TitleStorage_FileTransferProgressCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* Filename;
	uint32_t BytesTransferred;
	uint32_t TotalFileSizeBytes;
} QNV_TitleStorage_FileTransferProgressCallbackInfo;

typedef void(QNV_CALL* QNV_TitleStorage_OnFileTransferProgressCallback)(const QNV_TitleStorage_FileTransferProgressCallbackInfo* Data);

#define QNV_TITLESTORAGE_READFILEOPTIONS_API_LATEST 1

typedef struct QNV_TitleStorage_ReadFileOptions
{
	int32_t ApiVersion;
	/* As in QNV_TitleStorage_QueryFileOptions. */
	QNV_ProductUserId LocalUserId;
	const char* Filename;
	/* The largest chunk handed to ReadFileDataCallback: 1 to 2147483647. */
	uint32_t ReadChunkLengthBytes;
	/* Required: receives the file's content, one chunk per tick. */
	QNV_TitleStorage_OnReadFileDataCallback ReadFileDataCallback;
	/* May be null. */
	QNV_TitleStorage_OnFileTransferProgressCallback FileTransferProgressCallback;
} QNV_TitleStorage_ReadFileOptions;

typedef struct QNV_TitleStorage_ReadFileCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	/* Valid during the call only. */
	const char* Filename;
} QNV_TitleStorage_ReadFileCallbackInfo;

typedef void(QNV_CALL* QNV_TitleStorage_OnReadFileCompleteCallback)(const QNV_TitleStorage_ReadFileCallbackInfo* Data);

/* Reads a title file into ReadFileDataCallback, from the local encrypted cache when its copy
   matches the backend's hash, else after downloading it. Returns the read's handle (the caller
   releases it with QNV_TitleStorageFileTransferRequest_Release), or null when the call is refused:
   a null handle, options or callback does nothing; any other refusal's result reaches the callback
   on a later tick. The callback runs on a later QNV_Platform_Tick with QNV_OperationWillRetry before
   a retry, then the final result (QNV_TitleStorage_FileCorrupted for a copy that does not decrypt,
   whose last chunk is then withheld). */
QNV_API QNV_HTitleStorageFileTransferRequest QNV_CALL QNV_TitleStorage_ReadFile(QNV_HTitleStorage Handle,
	const QNV_TitleStorage_ReadFileOptions* Options, void* ClientData, QNV_TitleStorage_OnReadFileCompleteCallback CompletionCallback);

#define QNV_TITLESTORAGE_DELETECACHEOPTIONS_API_LATEST 1

typedef struct QNV_TitleStorage_DeleteCacheOptions
{
	int32_t ApiVersion;
	/* Optional; must be null on a server. */
	QNV_ProductUserId LocalUserId;
} QNV_TitleStorage_DeleteCacheOptions;

typedef struct QNV_TitleStorage_DeleteCacheCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
} QNV_TitleStorage_DeleteCacheCallbackInfo;

typedef void(QNV_CALL* QNV_TitleStorage_OnDeleteCacheCompleteCallback)(const QNV_TitleStorage_DeleteCacheCallbackInfo* Data);

/* Deletes every local copy of the title's files (the cache registry's own files stay) on a worker
   thread. QNV_Success means the deletion started; CompletionCallback then runs on a later
   QNV_Platform_Tick. Any other result is final and the callback is never called:
   QNV_InvalidParameters for a null handle, options or callback, QNV_IncompatibleVersion,
   QNV_InvalidUser for a user on a server, QNV_CacheDirectoryMissing or QNV_CacheDirectoryInvalid,
   QNV_AlreadyPending while a deletion or clearing runs. */
QNV_API QNV_EResult QNV_CALL QNV_TitleStorage_DeleteCache(QNV_HTitleStorage Handle, const QNV_TitleStorage_DeleteCacheOptions* Options,
	void* ClientData, QNV_TitleStorage_OnDeleteCacheCompleteCallback CompletionCallback);

#ifdef __cplusplus
}
#endif

#endif /* QNV_TITLESTORAGE_H */
