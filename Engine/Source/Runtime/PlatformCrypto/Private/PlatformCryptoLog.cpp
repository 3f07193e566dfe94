/*
 * Supplies static state names for the warnings, with Unknown for any value without a case.
 */
#include "PlatformCryptoLog.h"


const TCHAR* CryptoStateName(ECryptoState State)
{
	switch (State)
	{
	case ECryptoState::Uninitialized:
		return u"Uninitialized";
	case ECryptoState::Initialized:
		return u"Initialized";
	case ECryptoState::Finalized:
		return u"Finalized";
	}
	return u"Unknown";
}
