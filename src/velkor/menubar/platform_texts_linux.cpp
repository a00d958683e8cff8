// The platform's texts on Linux: the terminal host is tmux, status items
// show in a panel that hosts StatusNotifierItems.
#include "velkor/menubar/platform_texts.hpp"

namespace velkor::menubar {

const std::string_view STATUS_WAITING = "En attente de tmux…";

const std::string_view NO_TRAY_SUMMARY = "Brisel n'a pas de place dans ta barre";
const std::string_view NO_TRAY_BODY =
    "Brisel tourne, mais ton bureau n'affiche pas les icônes d'état (StatusNotifierItem). "
    "Sur GNOME, installe l'extension gnome-shell-extension-appindicator et active-la : "
    "l'icône de Brisel apparaîtra dès qu'une barre l'accueille.";

const std::string_view UPDATE_NEWS_BODY =
    "Clique sur l'icône de Brisel dans le panneau de ton bureau pour l'installer.";

const std::string_view PACKAGE_UPDATES_TEXT =
    "Brisel est installé par le gestionnaire de paquets : il se met à jour avec le reste de ton "
    "système (sudo apt upgrade, ou ta logithèque).";

}  // namespace velkor::menubar
