// The sanctions interface's C face, in the shapes of ForwardingExports.h. The copy's out pointer is
// left to the component, which checks it after the options' version.
#include "Platform/ForwardingExports.h"
#include "Sanctions/SanctionsClient.h"
#include "qnv_sanctions.h"

using namespace Zelk::Farlink;

namespace
{
// The result is used only after the forwarding helpers have been given it to check, so the exports
// below pass it on without testing it.
FSanctionsClient* ClientOf(QNV_HSanctions Handle)
{
	return ComponentBehindHandle<FSanctionsClient>(Handle);
}
} // namespace

void QNV_Sanctions_QueryActivePlayerSanctions(QNV_HSanctions Handle, const QNV_Sanctions_QueryActivePlayerSanctionsOptions* Options,
	void* ClientData, const QNV_Sanctions_OnQueryActivePlayerSanctionsCallback CompletionDelegate)
{
	FSanctionsClient* Client = ClientOf(Handle);
	// The lambda dereferences Client and Options, so both are also passed at the end, where the
	// helper checks them before it runs the call.
	ForwardAsync<QNV_Sanctions_QueryActivePlayerSanctionsCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->QueryActivePlayerSanctions(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

uint32_t QNV_Sanctions_GetPlayerSanctionCount(QNV_HSanctions Handle, const QNV_Sanctions_GetPlayerSanctionCountOptions* Options)
{
	FSanctionsClient* Client = ClientOf(Handle);
	// The fallback of 0 is the same value the client returns for a refused count, so the
	// application sees one answer for every refusal.
	return ForwardQuery<uint32_t>(0, [&] { return Client->GetPlayerSanctionCount(*Options); }, Client, Options);
}

QNV_EResult QNV_Sanctions_CopyPlayerSanctionByIndex(QNV_HSanctions Handle, const QNV_Sanctions_CopyPlayerSanctionByIndexOptions* Options,
	QNV_Sanctions_PlayerSanction** OutSanction)
{
	FSanctionsClient* Client = ClientOf(Handle);
	// OutSanction is not among the checked pointers: a rejected version with a null OutSanction
	// gives QNV_IncompatibleVersion, and an accepted version with a null one gives
	// QNV_InvalidParameters.
	return ForwardResult([&] { return Client->CopyPlayerSanctionByIndex(*Options, OutSanction); }, Client, Options);
}
