# Plugin packages as the plugin window installs them.
norvane_fuzz_target(plugin_package LIBS norvane_plugins)
# The messages between the program and a plugin's helper process.
norvane_fuzz_target(host_message SOURCES ${CMAKE_SOURCE_DIR}/src/plugins/host_messages.cpp)
# The entries a plugin package's end declares, counted before it is opened.
norvane_fuzz_target(zip_entry_count LIBS norvane_plugins)
