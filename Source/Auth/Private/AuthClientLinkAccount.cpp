// Linking an external account through a continuance token. Its backend work does not exist yet: the call completes on a later tick with
// QNV_NotImplemented.
#include "AuthClient.h"
#include "AuthClientPosting.h"

namespace Zelk::Farlink
{
void FAuthClient::LinkAccount(const QNV_Auth_LinkAccountOptions& Options, void* ClientData, QNV_Auth_OnLinkAccountCallback Completion)
{
	(void)Options;
	PostResultOnly<QNV_Auth_LinkAccountCallbackInfo>(GetPlatform(), Completion, ClientData, QNV_NotImplemented);
}
} // namespace Zelk::Farlink
