/*
 * Fills the plugin registry, then sets menu callbacks that list and run plugins by asking the
 * registry at each call, so later installs and removals count without setting them again.
 */
#include "plugins/plugin_services.h"

#include "menu/menu_services.h"
#include "plugins/plugin_frame.h"
#include "plugins/plugin_state.h"

void loadPlugins() {
    clip::plugin::state::instance()->self()->load_plugins();
    MenuServices& menu = menuServices();
    menu.plugins = [] {
        // A copy: a run may not change the registry, but a window may.
        const std::map<std::string, clip::plugin::plugin*> installed = clip::plugin::state::instance()->plugins();
        std::vector<MenuPlugin> offered;
        offered.reserve(installed.size());
        for (const auto& [id, loaded] : installed) offered.push_back({loaded->bundle_id(), loaded->name()});
        return offered;
    };
    menu.runPlugin = [](const std::string& bundleId, const std::string& text, std::string& result) {
        clip::plugin::plugin* chosen = clip::plugin::state::instance()->get(bundleId);
        // The plugin may have been removed since it was offered; result then stays untouched.
        if (!chosen) return false;
        result = chosen->run(text);
        // True means only that the id was found: a failed run also lands here, with an empty
        // result.
        return true;
    };
    menu.showPlugins = [] { PluginFrame::instance()->Show(true); };
}
