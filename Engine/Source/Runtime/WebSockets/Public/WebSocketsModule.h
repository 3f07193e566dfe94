// FWebSocketsModule: the engine module named "WebSockets", the maker of every WebSocket of the
// process. It owns the WebSocket manager, which runs the network work of all sockets on one I/O
// thread ("LibwebsocketsThread") and delivers their events on the ticking thread from the core
// ticker. Configuration: sections "WebSockets.LibWebSockets" and "LwsWebSocket".
//
// Start-up, shut-down and socket creation run on the ticking thread.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Delegates/MultiDelegate.h"
#include "IWebSocket.h"
#include "Modules/EngineModule.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

#include <memory>

class FLwsWebSocketsManager;

// (new socket, the protocols as the caller gave them, URL).
using FWebSocketCreatedEvent =
	TMultiDelegate<void(const TStrongPtr<IWebSocket>&, const TArray<FString>&, const FString&)>;

class FWebSocketsModule final : public IEngineModule
{
public:
	FWebSocketsModule();
	~FWebSocketsModule() override;
	FWebSocketsModule(const FWebSocketsModule&) = delete;
	FWebSocketsModule& operator=(const FWebSocketsModule&) = delete;

	// Builds the manager (its context, I/O thread and ticker) and makes this the running module.
	void StartupModule();
	// Ends the manager without final events for open connections; clears the running module.
	void ShutdownModule();

	void OnStartup() override { StartupModule(); }
	void OnShutdown() override { ShutdownModule(); }

	// A new socket, not connected, for a "ws://", "wss://" URL. Empty protocol names are dropped
	// from the sub-protocols offered; UpgradeHeaders are sent with the handshake (a name or value
	// that is not a valid header ends the connect in OnConnectionError). Broadcasts
	// OnWebSocketCreated. Null only when the module is not started.
	TStrongPtr<IWebSocket> CreateWebSocket(const FString& Url, const TArray<FString>& Protocols,
		const THashMap<FString, FString>& UpgradeHeaders = THashMap<FString, FString>());
	// The same with one protocol; an empty one offers no sub-protocol.
	TStrongPtr<IWebSocket> CreateWebSocket(const FString& Url, const FString& Protocol = FString(),
		const THashMap<FString, FString>& UpgradeHeaders = THashMap<FString, FString>());

	FWebSocketCreatedEvent& OnWebSocketCreated() { return WebSocketCreated; }

	// Null outside StartupModule .. ShutdownModule.
	FLwsWebSocketsManager* GetManager() const { return Manager.get(); }

private:
	FWebSocketCreatedEvent WebSocketCreated;
	std::unique_ptr<FLwsWebSocketsManager> Manager;
};

// The running "WebSockets" module, or null while none is started.
FWebSocketsModule* GetWebSocketsModule();

// The running "WebSockets" module; when none is started, loads it through the module manager first.
FWebSocketsModule& LoadWebSocketsModule();
