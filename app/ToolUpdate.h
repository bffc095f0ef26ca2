#pragma once

class MainWindow;

// Before the window is shown: when the release server offers a newer tool and the
// user agrees, starts the updater. True when it was started and the tool must end.
// Reads g_appConfig from the configuration first, whether or not it asks the server.
bool offerToolUpdate(MainWindow &window);
// The same without blocking, for the start-up: reads g_appConfig now and asks the server
// from the event loop, once the window is shown; the offer (or the notice of an
// installed copy) comes when the answer does, and an accepted one starts the updater and
// quits the application.
void offerToolUpdateLater(MainWindow &window);
