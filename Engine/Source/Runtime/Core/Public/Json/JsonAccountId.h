// Account ids in JSON: a String value read into the registry's interned handle, for product users
// and for accounts alike. Any thread while the account-id registry is live.
#pragma once

#include "Json/JsonVariant.h"

#include "qnv_common.h"

// A String value stores its interned handle in Out and answers true (an empty text gives the empty id
// and the registry's empty-text warning); any other value answers false and leaves Out untouched.
bool JsonReadProductUserId(const FJsonVariant& Value, QNV_ProductUserId& Out);

// The same rule for an account id: a String is interned through the registry, any other kind fails
// and leaves Out untouched.
bool ReadZelkAccountIdField(const FJsonVariant& Value, QNV_ZelkAccountId& Out);
