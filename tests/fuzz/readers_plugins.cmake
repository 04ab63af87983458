# Plugin packages as the plugin window installs them.
norvane_fuzz_target(plugin_package LIBS norvane_plugins)
