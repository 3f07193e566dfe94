// The metrics interface's C face, in the shapes of ForwardingExports.h: a null handle or options
// answer QNV_InvalidParameters before the component is reached, and count no usage.
#include "Metrics/MetricsClient.h"
#include "Platform/ForwardingExports.h"
#include "qnv_metrics.h"

using namespace Zelk::Farlink;

QNV_EResult QNV_Metrics_BeginPlayerSession(QNV_HMetrics Handle, const QNV_Metrics_BeginPlayerSessionOptions* Options)
{
	FMetricsClient* Client = ComponentBehindHandle<FMetricsClient>(Handle);
	return ForwardResult([&] { return Client->BeginPlayerSession(*Options); }, Client, Options);
}

QNV_EResult QNV_Metrics_EndPlayerSession(QNV_HMetrics Handle, const QNV_Metrics_EndPlayerSessionOptions* Options)
{
	FMetricsClient* Client = ComponentBehindHandle<FMetricsClient>(Handle);
	return ForwardResult([&] { return Client->EndPlayerSession(*Options); }, Client, Options);
}
