// The progression-snapshot interface's C face, in the shapes of ForwardingExports.h: each export
// checks its handle, options, function and out pointers for null, answers a failed check with its
// kind's fixed value, and otherwise calls the component behind the handle.
#include "Platform/ForwardingExports.h"
#include "ProgressionSnapshot/ProgressionSnapshotClient.h"
#include "qnv_progressionsnapshot.h"

using namespace Zelk::Farlink;

namespace
{
// May yield null. The exports pass the result to the forwarding helper, which tests it before the
// lambda uses it.
FProgressionSnapshotClient* ClientOf(QNV_HProgressionSnapshot Handle)
{
	return ComponentBehindHandle<FProgressionSnapshotClient>(Handle);
}
} // namespace

QNV_EResult QNV_ProgressionSnapshot_BeginSnapshot(QNV_HProgressionSnapshot Handle, const QNV_ProgressionSnapshot_BeginSnapshotOptions* Options,
	uint32_t* OutSnapshotId)
{
	FProgressionSnapshotClient* Client = ClientOf(Handle);
	// The options are dereferenced inside the lambda, so only after the null checks. The out
	// pointer is not in the list of checked arguments; BeginSnapshot tests it itself.
	return ForwardResult([&] { return Client->BeginSnapshot(*Options, OutSnapshotId); }, Client, Options);
}

QNV_EResult QNV_ProgressionSnapshot_AddProgression(QNV_HProgressionSnapshot Handle, const QNV_ProgressionSnapshot_AddProgressionOptions* Options)
{
	FProgressionSnapshotClient* Client = ClientOf(Handle);
	// The key and value pointers inside the options are not covered by the checks here and are
	// tested by AddProgression.
	return ForwardResult([&] { return Client->AddProgression(*Options); }, Client, Options);
}

void QNV_ProgressionSnapshot_SubmitSnapshot(QNV_HProgressionSnapshot Handle, const QNV_ProgressionSnapshot_SubmitSnapshotOptions* Options,
	void* ClientData, const QNV_ProgressionSnapshot_OnSubmitSnapshotCallback CompletionDelegate)
{
	FProgressionSnapshotClient* Client = ClientOf(Handle);
	// The client copies the snapshot id and the pairs it needs before it returns, so the options
	// may be a local of the caller. The client data is handed through untouched and must last
	// until the callback.
	ForwardAsync<QNV_ProgressionSnapshot_SubmitSnapshotCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->SubmitSnapshot(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

QNV_EResult QNV_ProgressionSnapshot_EndSnapshot(QNV_HProgressionSnapshot Handle, const QNV_ProgressionSnapshot_EndSnapshotOptions* Options)
{
	FProgressionSnapshotClient* Client = ClientOf(Handle);
	// Answers directly and takes no callback, because ending a snapshot involves no request.
	return ForwardResult([&] { return Client->EndSnapshot(*Options); }, Client, Options);
}

void QNV_ProgressionSnapshot_DeleteSnapshot(QNV_HProgressionSnapshot Handle, const QNV_ProgressionSnapshot_DeleteSnapshotOptions* Options,
	void* ClientData, const QNV_ProgressionSnapshot_OnDeleteSnapshotCallback CompletionDelegate)
{
	FProgressionSnapshotClient* Client = ClientOf(Handle);
	// Completes through the callback like a submit, and the options need to last only for the
	// call.
	ForwardAsync<QNV_ProgressionSnapshot_DeleteSnapshotCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->DeleteSnapshot(*Options, ClientData, CompletionDelegate); }, Client, Options);
}
