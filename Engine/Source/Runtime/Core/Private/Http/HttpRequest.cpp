/*
 * Turns request status values into fixed text names; a value that matches no case gives an empty
 * string, never null.
 */
#include "Http/HttpRequest.h"

const TCHAR* LexToString(EHttpRequestStatus Status)
{
	switch (Status)
	{
	case EHttpRequestStatus::NotStarted:
		return u"NotStarted";
	case EHttpRequestStatus::Processing:
		return u"Processing";
	case EHttpRequestStatus::Failed:
		return u"Failed";
	case EHttpRequestStatus::ConnectionError:
		return u"ConnectionError";
	case EHttpRequestStatus::Succeeded:
		return u"Succeeded";
	}
	return u"";
}
