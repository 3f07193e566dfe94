// What the WebSocket and STOMP benchmarks share for their libwebsockets ends: a server context on a
// thread of its own (127.0.0.1, any port, ws or wss with a certificate made for the run), and the
// raw client context of the anchors, connected and then serviced on the benchmark's own thread.
// Each object owns its context; the server's callbacks run on its thread, the client's on the
// caller's.
#pragma once

#include "BenchCertificate.h"

#include <libwebsockets.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <unistd.h>

// A server of one protocol, serviced on its own thread until destroyed.
class FLwsBenchServer
{
public:
	FLwsBenchServer(const char* Protocol, lws_callback_function* Callback, size_t SessionSize, bool bTls)
	{
		std::signal(SIGPIPE, SIG_IGN);
		std::memset(Protocols, 0, sizeof(Protocols));
		Protocols[0].name = Protocol;
		Protocols[0].callback = Callback;
		Protocols[0].per_session_data_size = SessionSize;
		Protocols[0].rx_buffer_size = 65536;
		lws_context_creation_info Info;
		std::memset(&Info, 0, sizeof(Info));
		Info.port = 0;
		Info.iface = "127.0.0.1";
		Info.protocols = Protocols;
		Info.gid = -1;
		Info.uid = -1;
		if (bTls)
		{
			Info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
			Info.ssl_cert_filepath = FBenchCertificate::Get().Certificate.c_str();
			Info.ssl_private_key_filepath = FBenchCertificate::Get().Key.c_str();
		}
		Context = lws_create_context(&Info);
		if (Context == nullptr)
		{
			return;
		}
		lws_vhost* Vhost = lws_get_vhost_by_name(Context, "default");
		Port = Vhost != nullptr ? lws_get_vhost_listen_port(Vhost) : 0;
		Thread = std::thread([this] {
			while (!bStop.load())
			{
				lws_service(Context, 0);
			}
		});
	}

	~FLwsBenchServer()
	{
		bStop.store(true);
		if (Context != nullptr)
		{
			lws_cancel_service(Context);
		}
		if (Thread.joinable())
		{
			Thread.join();
		}
		if (Context != nullptr)
		{
			lws_context_destroy(Context);
		}
	}

	FLwsBenchServer(const FLwsBenchServer&) = delete;
	FLwsBenchServer& operator=(const FLwsBenchServer&) = delete;

	int GetPort() const { return Port; }

private:
	lws_protocols Protocols[2];
	lws_context* Context = nullptr;
	int Port = 0;
	std::thread Thread;
	std::atomic<bool> bStop{false};
};

// The anchors' client: one protocol, one connection, serviced by the caller without waiting.
class FRawLwsClient
{
public:
	// CaFile: the trust anchor of a wss connection, or null for ws.
	FRawLwsClient(const char* Protocol, lws_callback_function* Callback, const char* CaFile)
	{
		std::memset(Protocols, 0, sizeof(Protocols));
		Protocols[0].name = Protocol;
		Protocols[0].callback = Callback;
		Protocols[0].rx_buffer_size = 65536;
		lws_context_creation_info Info;
		std::memset(&Info, 0, sizeof(Info));
		Info.port = CONTEXT_PORT_NO_LISTEN;
		Info.protocols = Protocols;
		Info.gid = -1;
		Info.uid = -1;
		if (CaFile != nullptr)
		{
			Info.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
			Info.client_ssl_ca_filepath = CaFile;
		}
		Context = lws_create_context(&Info);
	}

	~FRawLwsClient()
	{
		if (Context != nullptr)
		{
			lws_context_destroy(Context);
		}
	}

	FRawLwsClient(const FRawLwsClient&) = delete;
	FRawLwsClient& operator=(const FRawLwsClient&) = delete;

	// Connects to 127.0.0.1:Port at Path with User as the connection's user data, and services the
	// context until Ready() holds, Failed() holds, or 10 s passed (BeforePass, if given, runs
	// before each pass). True when Ready() holds.
	bool Connect(int Port, const char* Path, bool bTls, void* User, const std::function<bool()>& Ready,
		const std::function<bool()>& Failed, const std::function<void()>& BeforePass = {})
	{
		if (Context == nullptr)
		{
			return false;
		}
		lws_client_connect_info Info;
		std::memset(&Info, 0, sizeof(Info));
		Info.context = Context;
		Info.address = "127.0.0.1";
		Info.port = Port;
		Info.path = Path;
		Info.host = "127.0.0.1";
		Info.origin = "127.0.0.1";
		Info.protocol = Protocols[0].name;
		Info.ssl_connection = bTls ? LCCSCF_USE_SSL : 0;
		Info.ietf_version_or_minus_one = -1;
		Info.userdata = User;
		Wsi = lws_client_connect_via_info(&Info);
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (Wsi != nullptr && !Ready() && !Failed() && std::chrono::steady_clock::now() < Deadline)
		{
			if (BeforePass)
			{
				BeforePass();
			}
			lws_service(Context, -1);
		}
		return Ready();
	}

	lws_context* GetContext() const { return Context; }
	lws* GetWsi() const { return Wsi; }

private:
	lws_protocols Protocols[2];
	lws_context* Context = nullptr;
	lws* Wsi = nullptr;
};
