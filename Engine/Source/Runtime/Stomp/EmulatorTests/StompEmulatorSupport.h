// What the STOMP tests against the backend emulator share: a recorder of every event, receipt and
// message of a client, as text in the order they reached the caller. The recorder is bound to one
// client at a time, outlives it, and is read and written on the ticking thread only.
#pragma once

#include "CoreTypes.h"
#include "IStompClient.h"

#include <string>
#include <vector>

// How much of each event the recorder writes down.
enum class EStompEventDetail
{
	// "connected", "closed" and "<name> got <size>": for tests of which events come, and in which
	// order, whatever the broker names itself or however it closes.
	Brief,
	// "connected <version>|<session>|<server>", "closed <reason>" and "<name> got <size> <body>"
	// (a body of 64 bytes or more as "..."): for tests of what the broker's frames said.
	Full,
};

// Every event of a client and every receipt and message asked for through Receipt and Message,
// as text: "connection error <text>", "error <text>", "<name> ok", "<name> failed [<error>]" and
// the forms of EStompEventDetail.
struct FStompClientEvents
{
	explicit FStompClientEvents(EStompEventDetail InDetail = EStompEventDetail::Brief)
		: Detail(InDetail)
	{
	}

	EStompEventDetail Detail;
	std::vector<std::string> Events;
	// Connection errors and closes: each ends one Connect.
	int32 Ends = 0;

	// Binds recorders to every event of Client (the events hold a raw pointer to this record).
	void Bind(IStompClient& Client);
	// A receipt callback that records "<Name> ok" or "<Name> failed", with the error when there is one.
	FStompRequestCompleted Receipt(const std::string& Name);
	// A subscription callback that records "<Name> got <size>" (and the body, in full detail).
	FStompSubscriptionEvent Message(const std::string& Name);

	// Whether an event starts with Prefix.
	bool Has(const std::string& Prefix) const;
	// The events in one line, for a failure's message.
	std::string Text() const;
};
