/* Title storage: read-only files of the title kept by the backend, with an encrypted local copy of
 * each file read.
 *
 * A read the game starts is represented by a file-transfer request, held through the handle below
 * until QNV_TitleStorageFileTransferRequest_Release. Every function runs on the thread that ticks
 * the platform. Texts are zero-terminated UTF-8. */
#ifndef QNV_TITLESTORAGE_H
#define QNV_TITLESTORAGE_H

#include "qnv_common.h"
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

#ifdef __cplusplus
}
#endif

#endif /* QNV_TITLESTORAGE_H */
