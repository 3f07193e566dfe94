// Verifying a user token the application hands in. Its backend work does not exist yet: the call completes on a later tick with
// QNV_NotImplemented.
#include "AuthClient.h"
#include "AuthClientPosting.h"

namespace Zelk::Farlink
{
void FAuthClient::VerifyUserAuth(const QNV_Auth_VerifyUserAuthOptions& Options, void* ClientData, QNV_Auth_OnVerifyUserAuthCallback Completion)
{
	(void)Options;
	PostResultOnly<QNV_Auth_VerifyUserAuthCallbackInfo>(GetPlatform(), Completion, ClientData, QNV_NotImplemented);
}
} // namespace Zelk::Farlink
