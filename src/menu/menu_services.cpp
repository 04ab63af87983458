#include "menu/menu_services.h"

MenuServices& menuServices() {
    static auto* services = new MenuServices();
    return *services;
}
