// The executable imports only libraries that the system loads from its own folder whatever the
// search order says (its known libraries). Any other library named in the import table would be
// looked for in the program's folder first, before a line of the program has run, so that a copy
// planted beside the installer would run with the installer's rights. The few functions the
// program needs from such libraries (version resources) are resolved at
// run time from the system folder instead (SystemImports_win.cpp, linked into the executable).
#pragma once

#ifdef _WIN32

#include <windows.h>

// Restricts the libraries that the process loads from now on to the system folder
// (SetDefaultDllDirectories with LOAD_LIBRARY_SEARCH_SYSTEM32); where the system lacks that call,
// at least takes the current directory out of the search (SetDllDirectoryW with ""). Called first
// thing in the entry.
void RestrictLibrarySearch();

// Loads Name from the system folder and from nowhere else; null (with the system's error) when
// that fails.
HMODULE LoadSystemLibrary(const wchar_t* Name);

#endif
