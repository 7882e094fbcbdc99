#include "XmlLibrary.h"

#include "XmlCharType.h"
#include "XmlTextEncoding.h"

namespace {
bool GStarted = false;
}

void XmlLibraryStartup() {
  if (GStarted) return;
  XmlTextEncodingInitialize();
  TXmlCharType::BuildCharClassTable();
  GStarted = true;
}

void XmlLibraryShutdown() {
  if (!GStarted) return;
  // The character-class table is static storage and stays as it is.
  XmlTextEncodingFinalize();
  GStarted = false;
}
