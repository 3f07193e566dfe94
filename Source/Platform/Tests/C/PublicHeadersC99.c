/* Built as strict C99 with every warning an error: a game's C compiler must take the public
 * headers as they are. The program then calls through them into the shared library and fails
 * when the answers are not the expected ones. */
#include "qnv_sdk.h"

#include <stdio.h>
#include <string.h>

/* The interface's fixed sizes, checked at compile time. */
typedef char QNV_EResultIs32Bits[sizeof(QNV_EResult) == 4 ? 1 : -1];
typedef char QNV_BoolIs32Bits[sizeof(QNV_Bool) == 4 ? 1 : -1];

static int ExpectName(int Value, const char* Expected)
{
	const char* Actual = QNV_EResult_ToString((QNV_EResult)Value);
	if (Actual == NULL || strcmp(Actual, Expected) != 0)
	{
		fprintf(stderr, "QNV_EResult_ToString(%d) gave \"%s\", expected \"%s\"\n", Value,
				Actual != NULL ? Actual : "(null)", Expected);
		return 1;
	}
	return 0;
}

int main(void)
{
	int Failures = 0;
	Failures += ExpectName(QNV_Success, "QNV_Success");
	Failures += ExpectName(QNV_Auth_AccountNotActive, "QNV_Auth_AccountNotActive");
	Failures += ExpectName(QNV_UnexpectedError, "QNV_UnexpectedError");
	Failures += ExpectName(-1, "UNKNOWN_RESULT");
	if (QNV_EResult_IsOperationComplete(QNV_OperationWillRetry) != QNV_FALSE ||
		QNV_EResult_IsOperationComplete(QNV_Success) != QNV_TRUE)
	{
		fprintf(stderr, "QNV_EResult_IsOperationComplete gave a wrong answer\n");
		++Failures;
	}
	return Failures == 0 ? 0 : 1;
}
