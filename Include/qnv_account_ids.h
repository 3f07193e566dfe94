/* Conversions of the two user-id handles (QNV_ZelkAccountId, QNV_ProductUserId; see qnv_common.h)
 * to and from their text. Handles exist between QNV_Initialize and QNV_Shutdown: before and after,
 * no handle is valid and FromString gives null. Any thread may call these functions. */
#ifndef QNV_ACCOUNT_IDS_H
#define QNV_ACCOUNT_IDS_H

#include "qnv_common.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* QNV_TRUE when the library issued the handle as a Zelk account id and QNV_Shutdown has not run;
   QNV_FALSE for null, for a product user id and for any other pointer. */
QNV_API QNV_Bool QNV_CALL QNV_ZelkAccountId_IsValid(QNV_ZelkAccountId AccountId);

/* Copies the id's text as zero-terminated UTF-8 into OutBuffer, which holds *InOutBufferLength
   bytes. QNV_InvalidUser for a handle that is not valid (checked first) and QNV_InvalidParameters
   for a null InOutBufferLength, nothing written either way. Otherwise *InOutBufferLength becomes the
   bytes the text needs, terminator included, and the result is QNV_Success, or QNV_LimitExceeded
   with the buffer untouched when OutBuffer is null or too short. Ids are normally at most 32 bytes;
   a longer one is still copied whole. */
QNV_API QNV_EResult QNV_CALL QNV_ZelkAccountId_ToString(QNV_ZelkAccountId AccountId, char* OutBuffer,
	int32_t* InOutBufferLength);

/* The handle of a zero-terminated UTF-8 id text: the same handle for every text equal to it ignoring
   the case of ASCII letters, keeping the spelling of the first one. The text is not checked (null
   reads as the empty text, whose handle is valid too). Null before QNV_Initialize and after
   QNV_Shutdown. The library owns the handle. */
QNV_API QNV_ZelkAccountId QNV_CALL QNV_ZelkAccountId_FromString(const char* AccountIdString);

/* The same three for product user ids. */
QNV_API QNV_Bool QNV_CALL QNV_ProductUserId_IsValid(QNV_ProductUserId AccountId);
QNV_API QNV_EResult QNV_CALL QNV_ProductUserId_ToString(QNV_ProductUserId AccountId, char* OutBuffer,
	int32_t* InOutBufferLength);
QNV_API QNV_ProductUserId QNV_CALL QNV_ProductUserId_FromString(const char* ProductUserIdString);

#ifdef __cplusplus
}
#endif

#endif /* QNV_ACCOUNT_IDS_H */
