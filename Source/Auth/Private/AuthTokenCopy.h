// The records the Auth interface copies out to the application and takes back in its release
// functions: each record and each of its texts is one block of the library's allocator (FHeap).
#pragma once

#include "AuthenticationTracker.h"
#include "Misc/CallerBuffer.h"
#include "String/FString.h"
#include "qnv_auth.h"

namespace Zelk::Farlink
{
// A QNV_Auth_Token of version 2 describing the record: its access token with the time left and
// its expiry, and its refresh token when the record holds one with time left and an expiry (else an
// empty text, 0 and the Unix epoch). Null when out of memory (nothing is left allocated).
QNV_Auth_Token* NewUserAuthTokenCopy(const FTrackedUserAuth& Record);
} // namespace Zelk::Farlink
