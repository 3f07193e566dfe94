// The result the application receives for a backend error code ("errorCode" of an error body),
// for example "errors.com.zelkgames.common.missing_role" -> QNV_Missing_Role.
#pragma once

#include "String/FString.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
// The table's result for Code, found whatever the ASCII letter case of Code; QNV_UnexpectedError
// for a code the table does not hold (the empty text included). The table is built on the first
// call, from any thread; later calls only read it.
QNV_EResult LookupBackendErrorCode(const FString& Code);
} // namespace Zelk::Farlink
