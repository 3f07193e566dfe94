// The code address behind a pointer to member function, read the way the C++ ABI of GCC and
// Clang on Linux x86-64 lays one out: two words, the function word and the adjustment added to
// the object address. A function word with its lowest bit set names a virtual function: it is one
// more than the byte offset of the function's slot in the table of virtual operations of the
// adjusted object. Delegates use it only to report what a binding calls, never to call it.
#pragma once

#include "CoreTypes.h"

#include <cstring>
#include <type_traits>

template <typename TMethod>
struct TMemberFunctionClass;

template <typename TFunction, typename TClass>
struct TMemberFunctionClass<TFunction TClass::*>
{
	using Type = TClass;
};

// Object is the object the method would be called on (null when unknown); a virtual method can
// only be resolved through it and gives null without it.
template <typename TMethod>
const void* ResolveMemberFunctionAddress(const typename TMemberFunctionClass<TMethod>::Type* Object, TMethod Method)
{
	static_assert(std::is_member_function_pointer_v<TMethod>, "a pointer to member function is expected");
	static_assert(sizeof(TMethod) == 2 * sizeof(UPTRINT), "a pointer to member function is two words on this platform");

	UPTRINT Words[2];
	std::memcpy(Words, &Method, sizeof(Words));
	const UPTRINT FunctionWord = Words[0];
	if ((FunctionWord & 1) == 0)
	{
		return reinterpret_cast<const void*>(FunctionWord);
	}
	if (!Object)
	{
		return nullptr;
	}
	const unsigned char* Adjusted = reinterpret_cast<const unsigned char*>(Object) + static_cast<SSIZE_T>(Words[1]);
	const unsigned char* Table = nullptr;
	std::memcpy(&Table, Adjusted, sizeof(Table));
	const void* Code = nullptr;
	std::memcpy(&Code, Table + (FunctionWord - 1), sizeof(Code));
	return Code;
}
