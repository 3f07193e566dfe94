#include "LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
sockaddr_in LoopbackAddress(uint16_t Port)
{
	sockaddr_in Address{};
	Address.sin_family = AF_INET;
	Address.sin_port = htons(Port);
	Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return Address;
}
} // namespace

// Binds to port 0, reads the chosen number and closes the socket again, so nothing holds the port
// once this returns. Gives 0 on failure.
uint16_t FreeLoopbackPort()
{
	const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (Fd < 0)
	{
		return 0;
	}
	sockaddr_in Address = LoopbackAddress(0);
	socklen_t Length = sizeof(Address);
	const bool bBound = bind(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) == 0
		&& getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) == 0;
	close(Fd);
	return bBound ? ntohs(Address.sin_port) : 0;
}

// The socket is bound but never put into listening, and stays open until destruction: connections
// to the port are refused while no other socket can be given it.
FRefusedLoopbackPort::FRefusedLoopbackPort()
{
	Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (Fd < 0)
	{
		return;
	}
	sockaddr_in Address = LoopbackAddress(0);
	socklen_t Length = sizeof(Address);
	if (bind(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) == 0
		&& getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length) == 0)
	{
		Number = ntohs(Address.sin_port);
	}
}

FRefusedLoopbackPort::~FRefusedLoopbackPort()
{
	if (Fd >= 0)
	{
		close(Fd);
	}
}

int ConnectToLoopback(uint16_t Port)
{
	const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (Fd < 0)
	{
		return -1;
	}
	const sockaddr_in Address = LoopbackAddress(Port);
	if (connect(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) != 0)
	{
		close(Fd);
		return -1;
	}
	return Fd;
}

std::string LoopbackHttpExchange(uint16_t Port, const std::string& Head)
{
	const int Fd = ConnectToLoopback(Port);
	if (Fd < 0)
	{
		return "no connection";
	}
	size_t Sent = 0;
	while (Sent < Head.size())
	{
		// send may take only part of the text, so Sent moves on by what it took; MSG_NOSIGNAL
		// turns a closed peer into an error instead of a SIGPIPE that would end the process.
		const ssize_t Wrote = send(Fd, Head.data() + Sent, Head.size() - Sent, MSG_NOSIGNAL);
		if (Wrote <= 0)
		{
			break;
		}
		Sent += static_cast<size_t>(Wrote);
	}
	std::string Answer;
	char Buffer[1024];
	ssize_t Read = 0;
	// Reads until the peer closes or an error occurs, not by Content-Length, so a peer that keeps
	// the connection open blocks the caller.
	while ((Read = recv(Fd, Buffer, sizeof(Buffer), 0)) > 0)
	{
		Answer.append(Buffer, static_cast<size_t>(Read));
	}
	close(Fd);
	return Answer;
}

std::string LoopbackHttpGet(uint16_t Port, const std::string& Target)
{
	return LoopbackHttpExchange(Port, "GET " + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}
