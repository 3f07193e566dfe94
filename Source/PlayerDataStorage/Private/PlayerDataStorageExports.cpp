// The player data storage interface's C face, in the shapes of ForwardingExports.h: each export
// checks its handle, options and function for null, answers a failed check with its kind's fixed
// value, and otherwise calls the component behind the handle.
#include "PlayerDataStorage/PlayerDataStorageClient.h"
#include "Platform/ForwardingExports.h"
#include "qnv_playerdatastorage.h"

using namespace Zelk::Farlink;

QNV_EResult QNV_PlayerDataStorage_DeleteCache(QNV_HPlayerDataStorage Handle, const QNV_PlayerDataStorage_DeleteCacheOptions* Options,
	void* ClientData, QNV_PlayerDataStorage_OnDeleteCacheCompleteCallback CompletionCallback)
{
	FPlayerDataStorageClient* Storage = ComponentBehindHandle<FPlayerDataStorageClient>(Handle);
	return ForwardResult(
		[&] { return Storage->DeleteCache(*Options, ClientData, CompletionCallback); }, Storage, Options, CompletionCallback);
}
