/* QNV_EResult, the one result type of the interface: every function that can fail returns it and
 * every completion callback carries it. The functions here read no state of the library: they may
 * be called from any thread, before QNV_Initialize and after QNV_Shutdown. */
#ifndef QNV_RESULT_H
#define QNV_RESULT_H

#include "qnv_common.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNV_RESULT(Name, Value) Name = Value,
typedef enum QNV_EResult QNV_INT32_ENUM
{
#include "qnv_result_codes.h"
} QNV_EResult;
#undef QNV_RESULT

/* The code's name ("QNV_Success"), or "UNKNOWN_RESULT" for a value without one. Never null; the
   text is static, lives as long as the process and is never freed. */
QNV_API const char* QNV_CALL QNV_EResult_ToString(QNV_EResult Result);

/* QNV_FALSE for the results a callback may report before the operation's final one
   (QNV_OperationWillRetry, QNV_Auth_PinGrantCode, QNV_Auth_MFARequired); QNV_TRUE for every other
   value, known or not. */
QNV_API QNV_Bool QNV_CALL QNV_EResult_IsOperationComplete(QNV_EResult Result);

#ifdef __cplusplus
}
#endif

#endif /* QNV_RESULT_H */
