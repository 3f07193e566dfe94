// Plain HTTP on the loopback interface for tests of the library's own listeners: a port nobody
// listens on, a connection to a port, and one request whose answer is read to its end. IPv4
// (127.0.0.1) only. Blocking; any thread.
#pragma once

#include <cstdint>
#include <string>

// A port of 127.0.0.1 that nothing listened on when asked (the system's pick, then freed).
uint16_t FreeLoopbackPort();

// A connected socket to 127.0.0.1:Port, or -1 when nothing listens there. The caller closes it.
int ConnectToLoopback(uint16_t Port);

// Sends Head (the request's head, with its blank line) to 127.0.0.1:Port and reads the answer until
// the other side closes; "no connection" when nothing listens there.
std::string LoopbackHttpExchange(uint16_t Port, const std::string& Head);

// "GET <Target> HTTP/1.1" with "Host" and "Connection: close", through LoopbackHttpExchange.
std::string LoopbackHttpGet(uint16_t Port, const std::string& Target);
