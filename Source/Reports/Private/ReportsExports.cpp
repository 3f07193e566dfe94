// The reports interface's C face, in the shapes of ForwardingExports.h.
#include "Platform/ForwardingExports.h"
#include "Reports/ReportsClient.h"
#include "qnv_reports.h"

using namespace Zelk::Farlink;

// Finds the client behind the handle and forwards the call. The lambda dereferences Client and
// Options, so both are also passed as the last arguments for ForwardAsync to check before it runs
// the lambda.
void QNV_Reports_SendPlayerBehaviorReport(QNV_HReports Handle, const QNV_Reports_SendPlayerBehaviorReportOptions* Options, void* ClientData,
	const QNV_Reports_OnSendPlayerBehaviorReportCompleteCallback CompletionDelegate)
{
	FReportsClient* Client = ComponentBehindHandle<FReportsClient>(Handle);
	ForwardAsync<QNV_Reports_SendPlayerBehaviorReportCompleteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->SendPlayerBehaviorReport(*Options, ClientData, CompletionDelegate); }, Client, Options);
}
