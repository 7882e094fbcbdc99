#!/bin/sh
# Fails when a Windows executable imports a library that is not among the system's known
# libraries. The loader takes a known library from the system folder whatever the search order
# says; any other imported library is looked for in the program's folder first, so a copy planted
# beside the program (a downloads folder, say) runs with the rights of whoever starts it.
#   check-imports.sh OBJDUMP EXECUTABLE
set -eu
objdump=$1
exe=$2

# The system's known libraries: the names under
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows 7 to 11 that all of
# them share, and ntdll.dll, which the system maps into every process before anything else.
# Lower case; compared without regard to case.
known="advapi32.dll clbcatq.dll comdlg32.dll gdi32.dll imagehlp.dll imm32.dll kernel32.dll msctf.dll
  msvcrt.dll normaliz.dll nsi.dll ntdll.dll ole32.dll oleaut32.dll psapi.dll rpcrt4.dll sechost.dll
  setupapi.dll shell32.dll shlwapi.dll user32.dll wldap32.dll ws2_32.dll"

imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr -d '\r' | tr 'A-Z' 'a-z')
if [ -z "$imports" ]; then
  echo "FAIL: no imported libraries found in $exe (not a PE file?)"
  exit 1
fi
status=0
for dll in $imports; do
  case " $(echo $known) " in
    *" $dll "*) echo "ok: $dll" ;;
    *) echo "FAIL: $exe imports $dll, which is not a known system library"; status=1 ;;
  esac
done
exit $status
