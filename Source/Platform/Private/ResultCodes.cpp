// The text and the completion test of the interface's result codes. Both are pure functions of
// the value, so they work before initialisation and on any thread.
#include "qnv_result.h"

#include "CoreTypes.h"

const char* QNV_EResult_ToString(QNV_EResult Result)
{
	// One case per code, from the same list that declares the enumeration, so a name can never
	// drift from its text; a value listed twice fails to compile. The compiler lays the dense
	// families out as jump tables.
	switch (static_cast<int32>(Result))
	{
#define QNV_RESULT(Name, Value) \
	case Value:                 \
		return #Name;
#include "qnv_result_codes.h"
#undef QNV_RESULT
	}
	return "UNKNOWN_RESULT";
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
