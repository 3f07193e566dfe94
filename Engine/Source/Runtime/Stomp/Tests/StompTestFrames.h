// What the STOMP tests write frames with: the frame terminator and header maps from plain pairs.
#pragma once

#include "StompFrame.h"
#include "TestText.h"

#include <string>
#include <utility>
#include <vector>

// The NUL that ends every frame.
inline const std::string Z(1, '\0');

using FHeaderList = std::vector<std::pair<std::string, std::string>>;

// The headers of List, in its order.
inline FStompHeaders HeadersOf(const FHeaderList& List)
{
	FStompHeaders Headers;
	for (const auto& [Name, Value] : List)
	{
		Headers.Put(FInternedName::FromWide(*FStringOf(Name)), FStringOf(Value));
	}
	return Headers;
}
