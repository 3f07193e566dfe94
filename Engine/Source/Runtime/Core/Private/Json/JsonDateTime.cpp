#include "Json/JsonDateTime.h"

#include "Misc/CalendarTime.h"

bool JsonValueToDateTime(const FJsonVariant& Value, int64& OutTicks)
{
	// Only a String reads as a date; its text is read where it stands, already terminated.
	const FString* Text = Value.GetIf<3>();
	return Text && FCalendarTime::ParseIso8601(**Text, OutTicks);
}

bool JsonReadOptionalDateTime(const FJsonVariant& Value, TMaybe<int64>& Out)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	int64 Ticks = 0;
	if (!JsonValueToDateTime(Value, Ticks))
	{
		return false;
	}
	Out = Ticks;
	return true;
}
