// Start-up and exit of the XML library: fills the encoding-name dictionary, then the
// character-class table. Both calls are idempotent.
#pragma once

void XmlLibraryStartup();
void XmlLibraryShutdown();
