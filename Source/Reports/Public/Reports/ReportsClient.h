// FReportsClient: the platform component behind QNV_Reports_SendPlayerBehaviorReport
// ("ReportsClient", which names its rate-limiter bucket and usage metrics too). It checks a report,
// makes its texts ready to send and sends it once to the "Reports" service; it keeps nothing
// between calls. Every refusal reaches the application through the completion-callback queue, never
// inside the call. A dedicated server sends with the client's token and takes any reporter.
//
// Ticking thread only; no lock. Tasks hold the component weakly and do nothing once it is gone.
#pragma once

#include "CoreTypes.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/HttpComponent.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_reports.h"

namespace Zelk::Farlink
{
class FReportsClient final : public THttpComponentCommon<IComponent>
{
public:
	static constexpr const TCHAR* ComponentName = u"ReportsClient";

	FReportsClient();
	~FReportsClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void PreShutdown() override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	FString GetName() const override { return FString(ComponentName); }

	// The C interface, after the export layer's null checks.
	void SendPlayerBehaviorReport(const QNV_Reports_SendPlayerBehaviorReportOptions& Options, void* ClientData,
		QNV_Reports_OnSendPlayerBehaviorReportCompleteCallback Completion);

private:
	TWeakRef<FReportsClient> SelfWeak;
};
} // namespace Zelk::Farlink
