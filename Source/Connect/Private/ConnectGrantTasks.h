// The two token grants of the Connect auth service: the client's (client credentials) and a
// product user's login (an external credential). Both are one "TokenGrant" request authorised with
// the client's Basic value, queued among the tasks keyed by that value. Ticking thread only.
#pragma once

#include "Backend/BackendOperationTask.h"
#include "Backend/QNVAuthOperations.h"
#include "Containers/Array.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
// Both grants are this task. The client's is queued only once the platform's configuration
// document (which brings the service's address) is applied, and does not wait for the product's:
// that one is fetched with the token this grant brings.
using FConnectTokenGrantTask = TBackendOperationTask<FQNVAuthTokenGrantRequest>;

// The body of a refused login grant that maps to QNV_InvalidUser:
//   {"errorCode": ..., "continuation_token": "<token>", "nonce": "<the request's nonce>", ...}
// The continuation token when the body is a JSON object with a non-empty string
// "continuation_token" and a string "nonce" equal to Nonce (ASCII case ignored); unset otherwise,
// so that a continuance token is only ever handed out for an answer to this very request.
TMaybe<FString> ReadLoginContinuation(const TArray<uint8>& Body, const FString& Nonce);

// The backend's number of a credential type 0 to 18 of QNV_Connect_Credentials (its texts are
// QnvExternalCredentialText's).
uint8 BackendExternalAuthTypeOf(int32 CredentialType);
} // namespace Zelk::Farlink
