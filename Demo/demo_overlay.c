/* The social overlay's part of a friend invite. A game asks for an invite with
 * QNV_Friends_SendInvite and the player confirms it, or accepts one, in the overlay; the friends
 * service then pushes the change to both accounts. A Linux build has no overlay (the call answers
 * QNV_NotConfigured), so the backend emulator's friends service plays the overlay's part here: one
 * POST to its control interface on 127.0.0.1, whose plain-HTTP port Demo/run_against_emulator.sh
 * hands over in QNV_DEMO_EMULATOR_HTTP_PORT. Nothing but the two account ids is sent. */
#define _POSIX_C_SOURCE 200809L

#include "demo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

/* Whether POST Path with a JSON Body was answered 200. */
static int PostToEmulator(const char* Path, const char* Body)
{
	const char* PortText = getenv("QNV_DEMO_EMULATOR_HTTP_PORT");
	struct sockaddr_in Address;
	struct timeval Timeout;
	char Request[1024];
	char Answer[64];
	int Socket;
	int Length;
	ssize_t Read;
	size_t Sent = 0;
	int bOk = 0;

	if (PortText == NULL || atoi(PortText) <= 0 || atoi(PortText) > 65535)
	{
		return 0;
	}
	Length = snprintf(Request, sizeof(Request),
		"POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %u\r\nConnection: close\r\n\r\n%s",
		Path, (unsigned)strlen(Body), Body);
	if (Length <= 0 || (size_t)Length >= sizeof(Request))
	{
		return 0;
	}
	Socket = socket(AF_INET, SOCK_STREAM, 0);
	if (Socket < 0)
	{
		return 0;
	}
	/* The emulator answers at once; a bound keeps a stuck one from hanging the demo. */
	Timeout.tv_sec = 10;
	Timeout.tv_usec = 0;
	setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &Timeout, sizeof(Timeout));
	setsockopt(Socket, SOL_SOCKET, SO_SNDTIMEO, &Timeout, sizeof(Timeout));
	memset(&Address, 0, sizeof(Address));
	Address.sin_family = AF_INET;
	Address.sin_port = htons((uint16_t)atoi(PortText));
	Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(Socket, (const struct sockaddr*)&Address, sizeof(Address)) == 0)
	{
		while (Sent < (size_t)Length)
		{
			const ssize_t Written = send(Socket, Request + Sent, (size_t)Length - Sent, MSG_NOSIGNAL);
			if (Written <= 0)
			{
				break;
			}
			Sent += (size_t)Written;
		}
		Read = Sent == (size_t)Length ? recv(Socket, Answer, sizeof(Answer) - 1, 0) : -1;
		if (Read > 0)
		{
			Answer[Read] = '\0';
			bOk = strncmp(Answer, "HTTP/1.1 200 ", 13) == 0;
		}
	}
	close(Socket);
	return bOk;
}

static int FriendControl(const char* Operation, const char* From, const char* To)
{
	char Path[128];
	char Body[256];
	snprintf(Path, sizeof(Path), "/__control/service/friend/%s", Operation);
	snprintf(Body, sizeof(Body), "{\"from\": \"%s\", \"to\": \"%s\"}", From, To);
	return PostToEmulator(Path, Body);
}

int OverlayFriendInvite(const char* FromAccount, const char* ToAccount)
{
	return FriendControl("invite", FromAccount, ToAccount);
}

int OverlayFriendAccept(const char* FromAccount, const char* ToAccount)
{
	return FriendControl("accept", FromAccount, ToAccount);
}
