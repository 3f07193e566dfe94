/*
 * Turns the raw UTF-8 context and message into text for the request. An invalid context stops the
 * report, whereas an overlong message is shortened and still sent. Both readers take a null or
 * empty argument as absent before converting anything, and both measure length in FString units,
 * not in bytes.
 */
#include "ReportTexts.h"

#include "Json/JsonVariant.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
bool IsHighSurrogate(TCHAR Unit)
{
	return Unit >= 0xD800 && Unit <= 0xDBFF;
}
} // namespace

bool ReadReportContext(const char* Utf8, TMaybe<FString>& Out)
{
	// Cleared first, so no old value of the caller's survives a refusal or an absent context.
	Out.Unset();
	if (!Utf8 || !*Utf8)
	{
		return true;
	}
	FString Context = Utf8ToFString(Utf8).TrimBothEnds();
	if (Context.Len() > ReportContextMaxLength)
	{
		QNV_LOG(LogQNVReports, Warning, u"QNV_Reports_SendPlayerBehaviorReport called with a report context that exceeds the character limit (%d/%d)",
			Context.Len(), ReportContextMaxLength);
		return false;
	}
	FJsonVariant Parsed;
	// Input of whitespace only is empty by now and is refused, unlike null or empty input.
	if (Context.IsEmpty() || !ParseJsonText(Context, Parsed))
	{
		// The game's text, up to the limit: only its start goes into the line, as with every text
		// from outside, so that it cannot fill the log or start a line of its own.
		QNV_LOG(LogQNVReports, Warning, u"QNV_Reports_SendPlayerBehaviorReport called with a context that is not a valid JSON string :%s",
			*CapTextForLog(Context));
		return false;
	}
	Out = std::move(Context);
	return true;
}

TMaybe<FString> ReadReportMessage(const char* Utf8)
{
	if (!Utf8 || !*Utf8)
	{
		return TMaybe<FString>();
	}
	const FString Message = Utf8ToFString(Utf8);
	// Measured with quotes and outer whitespace still on: a quoted text of 512 units logs 514/512
	// yet is sent whole.
	if (Message.Len() > ReportMessageMaxLength)
	{
		QNV_LOG(LogQNVReports, Warning, u"QNV_Reports_SendPlayerBehaviorReport called with a report message that exceeds the character limit (%d/%d)",
			Message.Len(), ReportMessageMaxLength);
	}
	int32 Start = 0;
	int32 End = Message.Len();
	if (Start < End && Message[Start] == u'"')
	{
		++Start;
	}
	// For a lone quote Start has already reached End; without the Start < End test it would be
	// stripped twice and the length below would be -1.
	if (Start < End && Message[End - 1] == u'"')
	{
		--End;
	}
	FString Cut = FString(*Message + Start, End - Start).TrimBothEnds();
	if (Cut.Len() > ReportMessageMaxLength)
	{
		// The last unit to keep is at index 511. A high surrogate there has its other half at 512,
		// so only 511 units stay.
		const int32 Keep = IsHighSurrogate(Cut[ReportMessageMaxLength - 1]) ? ReportMessageMaxLength - 1 : ReportMessageMaxLength;
		Cut = FString(*Cut, Keep);
	}
	return Cut.IsEmpty() ? TMaybe<FString>() : TMaybe<FString>(std::move(Cut));
}
} // namespace Zelk::Farlink
