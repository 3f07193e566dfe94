// FTelemetryClient: the platform component ("TelemetryClient") that keeps one telemetry session
// per product user logged in through Connect and reports its life to the "Telemetry" service:
// "BeginSession" at login, "Usage.Heartbeat" on a grid of "HeartbeatIntervalSec" (60 s, never
// below 0.1 s) read from the platform's clock, and "EndSession" at logout or the platform's
// shutdown. Each session caches its events (FEtEventCache) and sends at most one payload per
// heartbeat, as a task authorised by that user's access token. Failed uploads are neither reported
// nor sent again beyond the HTTP retries.
//
// Ticking thread only. A session's cache is locked around taking a payload.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "EtEventCache.h"
#include "Platform/HttpComponent.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
struct FTelemetrySession
{
	FTelemetrySession();

	FEtEventCache EventCache;
	// 32 upper-case hexadecimal digits, made with the session.
	FString SessionID;
};

// The interval as configured, raised to the floor of 0.1 s.
double ClampHeartbeatInterval(double Seconds);

// Whether a heartbeat is due at Now on the grid of LastHeartbeatTime and Interval; when it is,
// LastHeartbeatTime moves on by whole intervals while the next one would not pass Now, so a late
// tick brings one heartbeat, not one per missed interval.
bool AdvanceHeartbeatGrid(double& LastHeartbeatTime, double Interval, double Now);

class FTelemetryClient final : public THttpComponentCommon<IComponent>
{
public:
	static constexpr const TCHAR* ComponentName = u"TelemetryClient";

	FTelemetryClient();
	~FTelemetryClient() override;

	// Starts the heartbeat grid and reads the configuration.
	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	// Ends every session, each sending its "EndSession" as a task the shutdown's wait can still run.
	void PreShutdown() override;
	void Tick(float DeltaSeconds) override;
	// A login (from status 0) begins a session, a logout (to status 0) ends it; nothing else.
	void OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	// "HeartbeatIntervalSec" of "TelemetryClient"; an absent key keeps the interval.
	void LoadConfig() override;
	FString GetName() const override { return FString(ComponentName); }

	double GetHeartbeatInterval() const { return HeartbeatIntervalSec; }
	double GetLastHeartbeatTime() const { return LastHeartbeatTime; }
	bool HasSession(QNV_ProductUserId UserId) const { return Sessions.Find(UserId) != nullptr; }

private:
	void AddUser(QNV_ProductUserId UserId);
	void RemoveUser(QNV_ProductUserId UserId);
	// Hands the session's next payload, if any, to a flush task.
	void FlushUserEvents(QNV_ProductUserId UserId, FTelemetrySession& Session);
	void RecordEvent(FTelemetrySession& Session, const TCHAR* EventName);
	// The platform's clock, in seconds.
	double GetCurrentTime() const;
	void RecordUsage(const TCHAR* ApiName, bool bSuccess) const;

	double LastHeartbeatTime = 0.0;
	double HeartbeatIntervalSec = 60.0;
	THashMap<QNV_ProductUserId, TStrongPtr<FTelemetrySession>> Sessions;
};
} // namespace Zelk::Farlink
