/*
 * Turns a client's callbacks into lines of text in one vector, so a test can compare what
 * happened, and in which order, with a list of strings. Bind comes before Connect, or early events
 * are lost, while Receipt and Message make callbacks for single requests that append to the same
 * vector. The lambdas hold a raw pointer to the recorder, so it must stay at its address for as
 * long as one of them can run.
 */
#include "StompEmulatorSupport.h"

#include "TestText.h"

void FStompClientEvents::Bind(IStompClient& Client)
{
	FStompClientEvents* Record = this;
	FStompConnectedEvent::FDelegate Connected;
	Connected.BindLambda([Record](const FString& Version, const FString& Session, const FString& Server) {
		Record->Events.push_back(Record->Detail == EStompEventDetail::Full
				? "connected " + Utf8Of(Version) + "|" + Utf8Of(Session) + "|" + Utf8Of(Server)
				: std::string("connected"));
	});
	Client.OnConnected().Add(Connected);
	FStompConnectionErrorEvent::FDelegate ConnectionError;
	ConnectionError.BindLambda([Record](const FString& Text) {
		++Record->Ends;
		Record->Events.push_back("connection error " + Utf8Of(Text));
	});
	Client.OnConnectionError().Add(ConnectionError);
	FStompErrorEvent::FDelegate Error;
	Error.BindLambda([Record](const FString& Text) { Record->Events.push_back("error " + Utf8Of(Text)); });
	Client.OnError().Add(Error);
	FStompClosedEvent::FDelegate Closed;
	Closed.BindLambda([Record](const FString& Reason) {
		++Record->Ends;
		Record->Events.push_back(Record->Detail == EStompEventDetail::Full ? "closed " + Utf8Of(Reason) : std::string("closed"));
	});
	Client.OnClosed().Add(Closed);
}

FStompRequestCompleted FStompClientEvents::Receipt(const std::string& Name)
{
	FStompClientEvents* Record = this;
	return [Record, Name](bool bSuccess, const FString& Error) {
		// The error text is added whatever bSuccess says.
		Record->Events.push_back(Name + (bSuccess ? " ok" : " failed") + (Error.IsEmpty() ? "" : " " + Utf8Of(Error)));
	};
}

FStompSubscriptionEvent FStompClientEvents::Message(const std::string& Name)
{
	FStompClientEvents* Record = this;
	return [Record, Name](const IStompMessage& Received) {
		std::string Event = Name + " got " + std::to_string(Received.GetRawBodySize());
		if (Record->Detail == EStompEventDetail::Full)
		{
			Event += " " + (Received.GetRawBodySize() < 64 ? Utf8Of(Received.GetBodyAsString()) : std::string("..."));
		}
		Record->Events.push_back(Event);
	};
}

bool FStompClientEvents::Has(const std::string& Prefix) const
{
	for (const std::string& Event : Events)
	{
		// Searching backwards from position 0 can match only at the start, so "error" does not
		// find "connection error ...".
		if (Event.rfind(Prefix, 0) == 0)
		{
			return true;
		}
	}
	return false;
}

std::string FStompClientEvents::Text() const
{
	std::string Joined;
	for (const std::string& Event : Events)
	{
		Joined += "[" + Event + "] ";
	}
	return Joined;
}
