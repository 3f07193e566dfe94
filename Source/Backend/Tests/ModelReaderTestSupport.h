// What the model reader tests share: a text read as an operation's answer is read (the frame's
// ReadBackendModel over its UTF-8 bytes).
#pragma once

#include "Backend/BackendOperation.h"

#include <string>

namespace ModelReaderTestSupport
{
template <typename TModel>
bool Reads(const std::string& Text, TModel& Out)
{
	TArray<uint8> Bytes;
	Bytes.Append(reinterpret_cast<const uint8*>(Text.data()), static_cast<int32>(Text.size()));
	return Zelk::Farlink::ReadBackendModel(Bytes, Out);
}

template <typename TModel>
bool Reads(const std::string& Text)
{
	TModel Model;
	return Reads(Text, Model);
}
} // namespace ModelReaderTestSupport
