# Plugin packages as the plugin window installs them.
norvane_fuzz_target(plugin_package LIBS norvane_plugins)
# The messages between the program and a plugin's helper process.
norvane_fuzz_target(host_message SOURCES ${CMAKE_SOURCE_DIR}/src/plugins/host_messages.cpp)
# A plugin package's end and central directory, checked before the archive
# library opens it, and what the library then reads of it.
norvane_fuzz_target(package_layout LIBS norvane_plugins)
