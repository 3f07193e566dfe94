// FMetricsClient: the platform component behind QNV_Metrics_BeginPlayerSession and
// QNV_Metrics_EndPlayerSession ("MetricsClient", which names its rate-limiter bucket and usage
// metrics too). It tells the backend's event stream ("SendBackendEvent" of the "Metrics" service)
// about the game: a startup notice once the backend's SDK configuration is applied, a session
// creation per announced player, a heartbeat every 120 seconds of ticking that lists every
// announced player (and still leaves with none), and a last heartbeat for a player whose session
// ends once the backend knew it. Both calls answer at once and never report the backend's answer.
//
// The table of announced players is keyed by the account id's text, compared without regard to
// ASCII case; its records are shared with the tasks that carry them. Ticking thread only; the
// table's lock and each record's lock guard what the tasks' completions touch.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Delegates/DelegateId.h"
#include "Metrics/MetricsPlayerSession.h"
#include "Misc/CoreTicker.h"
#include "Platform/HttpComponent.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_metrics.h"

#include <mutex>

namespace Zelk::Farlink
{
class FMetricsClient final : public THttpComponentCommon<IComponent>
{
public:
	static constexpr const TCHAR* ComponentName = u"MetricsClient";
	static constexpr float HeartbeatIntervalSeconds = 120.0f;

	FMetricsClient();
	~FMetricsClient() override;

	// Makes the session id and the platform text and arms the heartbeat.
	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	// Disarms the heartbeat; nothing is sent and the table stays until destruction.
	void Shutdown() override;
	// Moves the heartbeat's ticker by the platform's tick.
	void Tick(float DeltaSeconds) override;
	// After the SDK configuration applied a backend document: the startup notice, once per client.
	void LoadConfig() override;
	FString GetName() const override { return FString(ComponentName); }

	// The C interface, after the export layer's null checks.
	QNV_EResult BeginPlayerSession(const QNV_Metrics_BeginPlayerSessionOptions& Options);
	QNV_EResult EndPlayerSession(const QNV_Metrics_EndPlayerSessionOptions& Options);

	// 32 upper-case hexadecimal digits, one value for the client's life: every request carries it.
	const FString& GetSessionId() const { return SessionId; }
	// "Linux" and the kernel release, as the events name the platform.
	const FString& GetPlatformText() const { return PlatformText; }
	int32 GetNumPlayerSessions() const;

private:
	bool SendBackendHeartbeatTick(float DeltaSeconds);
	void QueueTask(const TStrongPtr<class FMetricsEventTask>& Task);

	// Keys compare without regard to ASCII case.
	THashMap<FString, TStrongPtr<FMetricsPlayerSession>> PlayerSessions;
	FString SessionId;
	FCoreTicker Ticker;
	FDelegateId HeartbeatHandle = 0;
	mutable std::recursive_mutex PlayerSessionsLock;
	FString PlatformText;
	bool bStartupSent = false;
};
} // namespace Zelk::Farlink
