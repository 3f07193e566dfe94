// The stats interface's C face, in the shapes of ForwardingExports.h: each export checks its handle,
// options, function and out pointers for null, answers a failed check with its kind's fixed value,
// and otherwise calls the component behind the handle.
#include "Platform/ForwardingExports.h"
#include "Stats/StatsClient.h"
#include "qnv_stats.h"

using namespace Zelk::Farlink;

namespace
{
FStatsClient* ClientOf(QNV_HStats Handle)
{
	return ComponentBehindHandle<FStatsClient>(Handle);
}
} // namespace

void QNV_Stats_IngestStat(QNV_HStats Handle, const QNV_Stats_IngestStatOptions* Options, void* ClientData,
	const QNV_Stats_OnIngestStatCompleteCallback CompletionDelegate)
{
	FStatsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Stats_IngestStatCompleteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->IngestStat(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

void QNV_Stats_QueryStats(QNV_HStats Handle, const QNV_Stats_QueryStatsOptions* Options, void* ClientData,
	const QNV_Stats_OnQueryStatsCompleteCallback CompletionDelegate)
{
	FStatsClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_Stats_OnQueryStatsCompleteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->QueryStats(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

uint32_t QNV_Stats_GetStatsCount(QNV_HStats Handle, const QNV_Stats_GetStatCountOptions* Options)
{
	FStatsClient* Client = ClientOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Client->GetStatsCount(*Options); }, Client, Options);
}

QNV_EResult QNV_Stats_CopyStatByIndex(QNV_HStats Handle, const QNV_Stats_CopyStatByIndexOptions* Options, QNV_Stats_Stat** OutStat)
{
	FStatsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopyStatByIndex(*Options, OutStat); }, Client, Options, OutStat);
}

QNV_EResult QNV_Stats_CopyStatByName(QNV_HStats Handle, const QNV_Stats_CopyStatByNameOptions* Options, QNV_Stats_Stat** OutStat)
{
	FStatsClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->CopyStatByName(*Options, OutStat); }, Client, Options, OutStat);
}
