// The login (credential checks, the flows and their outcomes). Its backend work does not exist yet: the call completes on a later tick with
// QNV_NotImplemented.
#include "AuthClient.h"
#include "AuthClientPosting.h"

namespace Zelk::Farlink
{
void FAuthClient::Login(const QNV_Auth_LoginOptions& Options, void* ClientData, QNV_Auth_OnLoginCallback Completion)
{
	(void)Options;
	PostResultOnly<QNV_Auth_LoginCallbackInfo>(GetPlatform(), Completion, ClientData, QNV_NotImplemented);
}
} // namespace Zelk::Farlink
