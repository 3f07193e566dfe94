// A parse for readers of a model that keep a few values of a document and would only throw a tree
// away (a backend answer read into its model once): the parser's events are handed to the reader
// as they come, in document order, and no tree is built. Any thread may call it, as ParseJsonUtf8.
#pragma once

#include "String/StringView.h"
#include "Json/JsonVariant.h"

// The events of one text, as the tree would be built from them: each container opened and closed,
// each member's name before its value, each string and scalar. A text's texts are given as views
// valid only for the call, holding exactly the units the tree's name or string would hold. Any
// event may answer false to stop the reading, which then fails.
// A reader that keeps some container as the tree holds it (a map it stores as it came) asks for it
// whole from StartObject or StartArray (TakeWhole): that container's own events then do not come;
// it is built by the tree's builder and handed to Whole once it ends.
class IJsonEvents
{
public:
	virtual ~IJsonEvents() = default;

	// A reading of the text starts from its beginning: anything an earlier reading handed on is to
	// be forgotten. A text that nests deeper than the faster reading allows (no backend document
	// does) is read a second time.
	virtual void Begin() = 0;
	virtual bool StartObject() = 0;
	virtual bool EndObject() = 0;
	virtual bool StartArray() = 0;
	virtual bool EndArray() = 0;
	virtual bool Key(FStringView Name) = 0;
	virtual bool String(FStringView Text) = 0;
	// Null, a bool or a number, of the kind the tree would hold.
	virtual bool Scalar(const FJsonVariant& Value) = 0;
	// A container asked for whole, or a string value when strings are taken whole, as the tree
	// would hold it, which the reader may move from. Never called for a reader that asks for none.
	virtual bool Whole(FJsonVariant& Value)
	{
		static_cast<void>(Value);
		return false;
	}

	// Called in StartObject or StartArray (answering true): the container just started comes
	// to Whole, not event by event.
	void TakeWhole() { bTakeWhole = true; }
	// For the parse, after a container's start: whether it was asked for whole (the ask is cleared).
	bool TakesWhole()
	{
		const bool bWhole = bTakeWhole;
		bTakeWhole = false;
		return bWhole;
	}

	// Called by a reader that keeps most string values (in its constructor or Begin): every string
	// value comes to Whole as the tree's text, which it moves into its model, in place of String.
	// That saves copying each text out of the view; names still come to Key as views.
	void TakeStringsWhole() { bStringsWhole = true; }
	bool TakesStringsWhole() const { return bStringsWhole; }

private:
	bool bTakeWhole = false;
	bool bStringsWhole = false;
};

// Reads Length bytes of UTF-8 as ParseJsonUtf8 reads them, handing each event to Events. True when
// ParseJsonUtf8 would accept the text and no event answered false; on false the events handed on
// so far mean nothing.
bool ParseJsonUtf8Events(const char* Bytes, int32 Length, IJsonEvents& Events);
