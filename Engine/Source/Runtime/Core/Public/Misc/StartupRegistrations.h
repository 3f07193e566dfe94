// The objects the library's start-up makes before the application calls anything: the log
// categories with their default levels (Logging/CoreLogChannels.h), the development custom
// versions and the module initialisers, in one fixed order.
// They are made by one function, not by statics spread over many files: the linker drops object
// files of the static core whose only content is static initialisers, and the order between files
// is unspecified. The function runs from a static initialiser of the file that defines the core's
// own categories (always linked) and from the first module load; it does its work once, and the
// objects are destroyed at process exit in reverse order of creation.
#pragma once

void RegisterStartupObjects();
