// HttpBenchmark's servers on 127.0.0.1: one epoll thread answering every request on every kept-alive
// connection with a fixed response (or none, for requests that are to stay in flight), and its TLS
// counterpart, a thread per connection. Their threads' blocks are not counted by the block rows.
#pragma once

#include "BenchCertificate.h"
#include "HttpBenchBlockCount.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Answers every request (a GET without a body) on every connection with the same small response;
// made with bHold, it answers none (the requests stay in flight until their connections close).
class FLocalHttpServer
{
public:
	// Reply: the whole response sent for each request (a 2-byte "ok" by default).
	explicit FLocalHttpServer(bool bInHold = false, std::string InReply = std::string(DefaultReply))
		: bHold(bInHold)
		, Reply(std::move(InReply))
	{
		std::signal(SIGPIPE, SIG_IGN);
		Listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
		const int One = 1;
		setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
		sockaddr_in Address{};
		Address.sin_family = AF_INET;
		Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t Length = sizeof(Address);
		if (bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 || listen(Listener, 1024) != 0 ||
			getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
		{
			return;
		}
		Port = ntohs(Address.sin_port);
		Poller = epoll_create1(0);
		Wakeup = eventfd(0, EFD_NONBLOCK);
		Watch(Listener);
		Watch(Wakeup);
		Thread = std::thread([this] { Serve(); });
	}

	~FLocalHttpServer()
	{
		bStop.store(true);
		const uint64_t One = 1;
		if (write(Wakeup, &One, sizeof(One)) < 0)
		{
			// The thread also ends at its next wait.
		}
		if (Thread.joinable())
		{
			Thread.join();
		}
		for (const auto& [Socket, Buffer] : Pending)
		{
			close(Socket);
		}
		close(Listener);
		close(Poller);
		close(Wakeup);
	}

	int GetPort() const { return Port; }

private:
	void Watch(int Socket)
	{
		epoll_event Event{};
		Event.events = EPOLLIN;
		Event.data.fd = Socket;
		epoll_ctl(Poller, EPOLL_CTL_ADD, Socket, &Event);
	}

	void Serve()
	{
		// The server's own blocks are no part of what a request costs its client.
		BlockCount::MarkThreadUncounted();
		epoll_event Events[128];
		char Buffer[16384];
		while (!bStop.load())
		{
			const int Ready = epoll_wait(Poller, Events, 128, 1000);
			for (int Index = 0; Index < Ready; ++Index)
			{
				const int Socket = Events[Index].data.fd;
				if (Socket == Wakeup)
				{
					continue;
				}
				if (Socket == Listener)
				{
					int Accepted;
					while ((Accepted = accept4(Listener, nullptr, nullptr, SOCK_NONBLOCK)) >= 0)
					{
						const int One = 1;
						setsockopt(Accepted, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
						Pending[Accepted];
						Watch(Accepted);
					}
					continue;
				}
				const ssize_t Read = read(Socket, Buffer, sizeof(Buffer));
				if (Read <= 0)
				{
					epoll_ctl(Poller, EPOLL_CTL_DEL, Socket, nullptr);
					close(Socket);
					Pending.erase(Socket);
					continue;
				}
				std::string& Text = Pending[Socket];
				Text.append(Buffer, static_cast<size_t>(Read));
				size_t End;
				std::string Replies;
				while ((End = Text.find("\r\n\r\n")) != std::string::npos)
				{
					Text.erase(0, End + 4);
					Replies.append(Reply);
				}
				if (!bHold && !Replies.empty() && write(Socket, Replies.data(), Replies.size()) < 0)
				{
					// The client went away; the next read closes the socket.
				}
			}
		}
	}

	int Listener = -1;
	int Poller = -1;
	int Wakeup = -1;
	int Port = 0;
	static constexpr char DefaultReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: text/plain\r\n\r\nok";

	const bool bHold;
	const std::string Reply;
	std::atomic<bool> bStop{false};
	std::map<int, std::string> Pending;
	std::thread Thread;
};

// The fixed-response server over TLS (the certificate of FBenchCertificate): every request (a GET
// without a body) on every kept-alive connection gets Reply. One thread accepts, one thread per
// connection serves it with blocking reads; a client that closes ends its thread.
class FLocalHttpsServer
{
public:
	explicit FLocalHttpsServer(std::string InReply)
		: Reply(std::move(InReply))
	{
		std::signal(SIGPIPE, SIG_IGN);
		const FBenchCertificate& Certificate = FBenchCertificate::Get();
		Context = SSL_CTX_new(TLS_server_method());
		if (Certificate.Certificate.empty() || Context == nullptr
			|| SSL_CTX_use_certificate_chain_file(Context, Certificate.Certificate.c_str()) != 1
			|| SSL_CTX_use_PrivateKey_file(Context, Certificate.Key.c_str(), SSL_FILETYPE_PEM) != 1)
		{
			return;
		}
		Listener = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in Address{};
		Address.sin_family = AF_INET;
		Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t Length = sizeof(Address);
		if (bind(Listener, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0 || listen(Listener, 64) != 0
			|| getsockname(Listener, reinterpret_cast<sockaddr*>(&Address), &Length) != 0)
		{
			return;
		}
		Port = ntohs(Address.sin_port);
		Acceptor = std::thread([this] { Accept(); });
	}

	~FLocalHttpsServer()
	{
		// Shutting the sockets down wakes the threads blocked on them.
		shutdown(Listener, SHUT_RDWR);
		if (Acceptor.joinable())
		{
			Acceptor.join();
		}
		{
			const std::lock_guard<std::mutex> Lock(Mutex);
			for (const int Socket : Connections)
			{
				shutdown(Socket, SHUT_RDWR);
			}
		}
		for (std::thread& Thread : Servers)
		{
			Thread.join();
		}
		for (const int Socket : Connections)
		{
			close(Socket);
		}
		close(Listener);
		SSL_CTX_free(Context);
	}

	FLocalHttpsServer(const FLocalHttpsServer&) = delete;
	FLocalHttpsServer& operator=(const FLocalHttpsServer&) = delete;

	// 0 when the server could not start (no certificate, no socket).
	int GetPort() const { return Port; }

private:
	void Accept()
	{
		BlockCount::MarkThreadUncounted();
		int Accepted;
		while ((Accepted = accept(Listener, nullptr, nullptr)) >= 0)
		{
			const int One = 1;
			setsockopt(Accepted, IPPROTO_TCP, TCP_NODELAY, &One, sizeof(One));
			const std::lock_guard<std::mutex> Lock(Mutex);
			Connections.push_back(Accepted);
			Servers.emplace_back([this, Accepted] { Serve(Accepted); });
		}
	}

	void Serve(int Socket)
	{
		BlockCount::MarkThreadUncounted();
		SSL* Session = SSL_new(Context);
		SSL_set_fd(Session, Socket);
		if (SSL_accept(Session) == 1)
		{
			std::string Text;
			char Buffer[16384];
			int Read;
			while ((Read = SSL_read(Session, Buffer, sizeof(Buffer))) > 0)
			{
				Text.append(Buffer, static_cast<size_t>(Read));
				size_t End;
				std::string Replies;
				while ((End = Text.find("\r\n\r\n")) != std::string::npos)
				{
					Text.erase(0, End + 4);
					Replies.append(Reply);
				}
				if (!Replies.empty() && SSL_write(Session, Replies.data(), static_cast<int>(Replies.size())) <= 0)
				{
					break;
				}
			}
		}
		// The socket stays open until the server ends, so that its number is not reused under the
		// list of connections.
		SSL_free(Session);
	}

	const std::string Reply;
	SSL_CTX* Context = nullptr;
	int Listener = -1;
	int Port = 0;
	std::mutex Mutex;
	std::vector<int> Connections;
	std::vector<std::thread> Servers;
	std::thread Acceptor;
};
