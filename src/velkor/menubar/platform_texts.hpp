// User-facing texts that name a part of the platform (the terminal host, the
// panel, the desktop's settings). Each platform supplies them in its
// `platform_texts_<platform>` file; the rules that choose a text stay the
// same everywhere.
//
// Thread: constants, safe from any thread.
#pragma once

#include <string_view>

namespace velkor::menubar {

// The status while the daemon waits for the terminal host: "En attente de
// tmux…" on Linux.
extern const std::string_view STATUS_WAITING;

// The notification shown when the desktop has no panel that shows status
// items: its summary and its body, which says what to install.
extern const std::string_view NO_TRAY_SUMMARY;
extern const std::string_view NO_TRAY_BODY;

// The body of the notification that an update is there: where to click to
// install it.
extern const std::string_view UPDATE_NEWS_BODY;

// A package install's check by hand: the system's package manager updates
// the app, and how to ask it.
extern const std::string_view PACKAGE_UPDATES_TEXT;

}  // namespace velkor::menubar
