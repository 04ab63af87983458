/*
 * Makes the table on first use and never destroys it.
 */
#include "search/search_services.h"

SearchServices& searchServices() {
    static auto* services = new SearchServices();
    return *services;
}
