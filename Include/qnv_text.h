/* Texts of the library's values that the application prints or passes on. */
#ifndef QNV_TEXT_H
#define QNV_TEXT_H

#include "qnv_common.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes as upper-case hexadecimal digits, two per byte, high nibble first, with a terminator.
   *InOutBufferLength is set to 2 * ByteArrayLength + 1 when the call gets that far;
   QNV_LimitExceeded when the given length is less. QNV_InvalidParameters for null bytes, no bytes,
   a null buffer, a null length or a given length of 0. */
QNV_API QNV_EResult QNV_CALL QNV_ByteArray_ToString(const uint8_t* ByteArray, uint32_t ByteArrayLength, char* OutBuffer,
                                                    uint32_t* InOutBufferLength);

/* The token's text as UTF-8 with a terminator. *InOutBufferLength always comes back as the bytes
   needed (terminator included); QNV_LimitExceeded, buffer untouched, when the buffer is null or too
   short. QNV_InvalidParameters for a null length, or a token that is null or not valid (see
   QNV_ContinuanceToken), length and buffer then untouched. Call it on the thread that ticks the
   token's platform. */
QNV_API QNV_EResult QNV_CALL QNV_ContinuanceToken_ToString(QNV_ContinuanceToken ContinuanceToken, char* OutBuffer,
                                                           int32_t* InOutBufferLength);

#ifdef __cplusplus
}
#endif

#endif /* QNV_TEXT_H */
