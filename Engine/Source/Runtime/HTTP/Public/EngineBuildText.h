// The engine build text that the user agent and the analytics versions carry:
// "++DEVERE+Release-<major>.<minor>.<patch>-CL-<build>", from the library's one version text. Any
// thread.
#pragma once

#include "String/FString.h"

FString GetEngineBuildText();
