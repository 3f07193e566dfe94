// The RTC client's three sub-components, created, initialised and ticked in this order: audio,
// video, data. Each is bound to its client (which outlives it) and reaches the platform through the
// client's FRTCPlatform. Here they hold their place in the client's life (Init, Shutdown, Tick);
// the audio one also answers the lobby's status changes of a room. Ticking thread only.
#pragma once

#include "Platform/RTCClient.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
class FRTCClient;
class IRTCPlatform;

class FRTCAudioClient final : public IRTCAudioClient
{
public:
	explicit FRTCAudioClient(FRTCClient& InOwner)
		: Owner(InOwner)
	{
	}
	bool Init(const TStrongPtr<IRTCPlatform>& InPlatform);
	void Shutdown();
	void Tick(float DeltaSeconds);
	// Accepted at once: no room sends audio yet.
	void UpdateSendingInRoom(QNV_ProductUserId LocalUserId, const FString& RoomName, QNV_ERTCAudioStatus Status, void* ClientData,
		QNV_RTCAudio_OnUpdateSendingCallback Completion) override;

private:
	FRTCClient& Owner;
	TWeakRef<IRTCPlatform> Platform;
};

class FRTCVideoClient final
{
public:
	explicit FRTCVideoClient(FRTCClient& InOwner)
		: Owner(InOwner)
	{
	}
	bool Init(const TStrongPtr<IRTCPlatform>& InPlatform);
	void Shutdown();
	void Tick(float DeltaSeconds);

private:
	FRTCClient& Owner;
	TWeakRef<IRTCPlatform> Platform;
};

class FRTCDataClient final
{
public:
	explicit FRTCDataClient(FRTCClient& InOwner)
		: Owner(InOwner)
	{
	}
	bool Init(const TStrongPtr<IRTCPlatform>& InPlatform);
	void Shutdown();
	void Tick(float DeltaSeconds);

private:
	FRTCClient& Owner;
	TWeakRef<IRTCPlatform> Platform;
};
} // namespace Zelk::Farlink
