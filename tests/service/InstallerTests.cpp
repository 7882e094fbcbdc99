// Portable parts of the installer and the process starter: log name rule and command lines.
#include <gtest/gtest.h>

#include "LicSystem.h"
#include "WinExec.h"
#include "runtime/TextUtils.h"

// Log names keep only the file name. A name with an extension has its last extension replaced by
// ".log", whatever the action. A name without an extension gets "_", the action and ".log". A dot
// in a folder, as in "my.folder", does not count as an extension.
TEST(InstallLogFileName, ExtensionOfTheNameWithActionReplaced) {
  struct Case {
    const char16_t* Program;
    const char16_t* Action;
    const char16_t* Expected;
  };
  const Case Cases[] = {
      {u"C:\\stage\\ZoruLicNetSvc.exe", u"INSTALL", u"ZoruLicNetSvc.log"},
      {u"C:\\stage\\ZoruLicNetSvc.exe", u"UNINSTALL", u"ZoruLicNetSvc.log"},
      {u"C:\\stage\\service", u"INSTALL", u"service_INSTALL.log"},
      {u"C:\\stage\\service", u"UNINSTALL", u"service_UNINSTALL.log"},
      {u"C:\\my.folder\\prog", u"INSTALL", u"prog_INSTALL.log"},
      {u"C:\\stage\\a.b.exe", u"INSTALL", u"a.b.log"},
  };
  for (const Case& C : Cases)
    EXPECT_EQ(InstallLogFileName(C.Program, C.Action), C.Expected) << Utf16ToUtf8(C.Program);
}

// Surrounding blanks are trimmed, and empty or blank parameters are dropped. A file or parameter
// containing a space is wrapped in quotes as it stands, inner quotes included. With no parameters,
// only the file remains.
TEST(ExecuteCommandLine, QuotingAndTrimming) {
  struct Case {
    const char16_t* File;
    std::vector<std::u16string> Params;
    const char16_t* Expected;
  };
  const Case Cases[] = {
      {u"C:\\Program Files\\Zoru\\Common\\ZoruLicNetService.exe",
       {u"/INSTALL", u"/SILENT"},
       u"\"C:\\Program Files\\Zoru\\Common\\ZoruLicNetService.exe\" /INSTALL /SILENT"},
      {u"cmd.exe", {u"/c", u"net start ZoruLicNetService"}, u"cmd.exe /c \"net start ZoruLicNetService\""},
      {u"  prog.exe  ", {u"", u"   ", u" /SILENT "}, u"prog.exe /SILENT"},
      {u"prog.exe", {}, u"prog.exe"},
      {u"prog.exe", {u"say \"hi there\""}, u"prog.exe \"say \"hi there\"\""},
  };
  // On failure, the file is printed in UTF-8 so that the case can be told apart.
  for (const Case& C : Cases) EXPECT_EQ(BuildExecuteCommandLine(C.File, C.Params), C.Expected) << Utf16ToUtf8(C.File);
}
