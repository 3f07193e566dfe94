// Deleting the persistent login of the keychain. Its backend work does not exist yet: the call completes on a later tick with
// QNV_NotImplemented.
#include "AuthClient.h"
#include "AuthClientPosting.h"

namespace Zelk::Farlink
{
void FAuthClient::DeletePersistentAuth(const QNV_Auth_DeletePersistentAuthOptions& Options, void* ClientData, QNV_Auth_OnDeletePersistentAuthCallback Completion)
{
	(void)Options;
	PostResultOnly<QNV_Auth_DeletePersistentAuthCallbackInfo>(GetPlatform(), Completion, ClientData, QNV_NotImplemented);
}
} // namespace Zelk::Farlink
