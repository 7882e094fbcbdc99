// Starting a program and waiting for it to end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The command line of ExecuteAndWait: FileName trimmed and put in double quotes when it holds a
// blank, then each parameter that is not empty after trimming, quoted the same way, separated by
// one blank. Nothing inside a parameter is escaped.
std::u16string BuildExecuteCommandLine(const std::u16string& FileName, const std::vector<std::u16string>& Params);

// Starts FileName with Params, optionally with standard input read from StdInFile and standard
// output and error written to StdOutFile (empty: no redirection), waits without a time limit
// and stores the program's exit code into *ExitCode (when given). The exit code is 0xFFFFFFFF
// unless it was read. True when the program was started and its exit code was read; a redirect
// file that cannot be opened starts nothing and gives False.
bool ExecuteAndWait(const std::u16string& FileName, const std::u16string& StdInFile, const std::u16string& StdOutFile,
                    const std::vector<std::u16string>& Params, const std::u16string& Title, uint16_t ShowWindow,
                    uint32_t* ExitCode);

#ifdef _WIN32
// The full path of FileName in the system folder (GetSystemDirectoryW). A program started by it
// is looked for in no folder of the caller's: not beside the program, not in the current
// directory, not along PATH. Empty when the system folder cannot be had.
std::u16string SystemProgramPath(const std::u16string& FileName);
#endif
