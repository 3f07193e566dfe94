// ID tokens: the copy of a cached one, the query of another account's and the verification of one
// the application hands in. Their backend work and cache checks do not exist yet: the copy answers
// QNV_NotImplemented with the out pointer nulled, the two asynchronous calls complete on a later
// tick with QNV_NotImplemented.
#include "AuthClient.h"
#include "AuthClientPosting.h"

namespace Zelk::Farlink
{
QNV_EResult FAuthClient::CopyIdToken(const QNV_Auth_CopyIdTokenOptions& Options, QNV_Auth_IdToken** OutIdToken)
{
	(void)Options;
	if (!OutIdToken)
	{
		return QNV_InvalidParameters;
	}
	*OutIdToken = nullptr;
	return QNV_NotImplemented;
}

void FAuthClient::QueryIdToken(const QNV_Auth_QueryIdTokenOptions& Options, void* ClientData, QNV_Auth_OnQueryIdTokenCallback Completion)
{
	(void)Options;
	PostResultOnly<QNV_Auth_QueryIdTokenCallbackInfo>(GetPlatform(), Completion, ClientData, QNV_NotImplemented);
}

void FAuthClient::VerifyIdToken(const QNV_Auth_VerifyIdTokenOptions& Options, void* ClientData, QNV_Auth_OnVerifyIdTokenCallback Completion)
{
	(void)Options;
	PostResultOnly<QNV_Auth_VerifyIdTokenCallbackInfo>(GetPlatform(), Completion, ClientData, QNV_NotImplemented);
}
} // namespace Zelk::Farlink
