// The text and the completion test of the interface's result codes. Both are pure functions of
// the value, so they work before initialisation and on any thread. The names live in the core,
// whose log lines and service records print them too.
#include "qnv_result.h"

#include "CoreTypes.h"
#include "Misc/ResultCodeText.h"

const char* QNV_EResult_ToString(QNV_EResult Result)
{
	return ResultCodeName(Result);
}

QNV_Bool QNV_EResult_IsOperationComplete(QNV_EResult Result)
{
	switch (Result)
	{
	case QNV_OperationWillRetry:
	case QNV_Auth_PinGrantCode:
	case QNV_Auth_MFARequired:
		return QNV_FALSE;
	default:
		return QNV_TRUE;
	}
}
