#pragma once

class MainWindow;

// Before the window is shown: when the release server offers a newer tool and the
// user agrees, starts the updater. True when it was started and the tool must end.
// Reads g_appConfig from the configuration first, whether or not it asks the server.
bool offerToolUpdate(MainWindow &window);
