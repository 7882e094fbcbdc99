// Start-up and exit of the base library. Every unit's start-up and exit routine is called
// from here in a fixed order, never through the order of static initialisers across
// translation units. Both are idempotent: a second call does nothing.
#pragma once

// Installs the standard assertion hook first, then starts the units in module order.
void BsLibraryStartup();
// Runs the units' exit routines in reverse order, then empties the assertion hook.
void BsLibraryShutdown();
// Whether the library is started (between BsLibraryStartup and BsLibraryShutdown).
bool BsLibraryStarted();
