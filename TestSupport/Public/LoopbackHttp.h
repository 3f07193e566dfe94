// Plain HTTP on the loopback interface for tests of the library's own listeners: a port nobody
// listens on, a connection to a port, and one request whose answer is read to its end. IPv4
// (127.0.0.1) only. Blocking; any thread.
#pragma once

#include <cstdint>
#include <string>

// A port of 127.0.0.1 that nothing listened on when asked (the system's pick, then freed).
uint16_t FreeLoopbackPort();

// A port of 127.0.0.1 held bound, and never listening, while the object lives: every connection to
// it is refused. A freed port (FreeLoopbackPort) can be taken meanwhile by another program's
// listener, or picked by the system as the local port of a connection to it, which then connects
// to itself; a test that connects many times to "a refused port" holds one of these instead.
class FRefusedLoopbackPort
{
public:
	FRefusedLoopbackPort();
	~FRefusedLoopbackPort();
	FRefusedLoopbackPort(const FRefusedLoopbackPort&) = delete;
	FRefusedLoopbackPort& operator=(const FRefusedLoopbackPort&) = delete;

	// 0 when no port could be bound.
	uint16_t Port() const { return Number; }

private:
	int Fd = -1;
	uint16_t Number = 0;
};

// A connected socket to 127.0.0.1:Port, or -1 when nothing listens there. The caller closes it.
int ConnectToLoopback(uint16_t Port);

// Sends Head (the request's head, with its blank line) to 127.0.0.1:Port and reads the answer until
// the other side closes; "no connection" when nothing listens there.
std::string LoopbackHttpExchange(uint16_t Port, const std::string& Head);

// "GET <Target> HTTP/1.1" with "Host" and "Connection: close", through LoopbackHttpExchange.
std::string LoopbackHttpGet(uint16_t Port, const std::string& Target);
