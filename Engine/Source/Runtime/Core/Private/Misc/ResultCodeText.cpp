#include "Misc/ResultCodeText.h"

#include "String/FString.h"

#include <cstring>

const ANSICHAR* ResultCodeName(QNV_EResult Code)
{
	// One case per code, from the same list that declares the enumeration, so a name can never
	// drift from its text; a value listed twice fails to compile. The compiler lays the dense
	// families out as jump tables.
	switch (static_cast<int32>(Code))
	{
#define QNV_RESULT(Name, Value) \
	case Value:                 \
		return #Name;
#include "qnv_result_codes.h"
#undef QNV_RESULT
	}
	return "UNKNOWN_RESULT";
}

FString ResultCodeToString(QNV_EResult Code)
{
	const ANSICHAR* Name = ResultCodeName(Code);
	FString Text;
	Text.AppendAnsiChars(Name, static_cast<int32>(std::strlen(Name)));
	return Text;
}
