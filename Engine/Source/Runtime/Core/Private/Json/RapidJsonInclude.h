// The one place the core includes the parser library that reads JSON text. Its headers are not held
// to our warning flags, and its internal assertions are compiled out in every build: they guard
// conditions that outside text can reach (a lone low surrogate escape such as "\uDC00" trips one
// while encoding UTF-16), and such text must parse as the release build parses it, not end the
// process. Include this header, never the library's headers directly.
#pragma once
#pragma GCC system_header

#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)
#endif

#include <rapidjson/document.h>
#include <rapidjson/encodings.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>
